# The real collector in a real X window: PLAY from the keyboard, a terminal's line is
# answered "OK" and stored, STOP, then Escape ends the program.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/system_lib.sh"
build=$1
program="$build/collector/collector"
sys_require "$program"

caption="VELMORA: Tarvex"
sys_make_temp
home="$SYS_TEMP/collector"
sys_install "$program" "$home"
port=$(sys_free_port)
mkdir -p "$home/settings"
printf 'SERVER_PORT=%s\r\n' "$port" >"$home/settings/Tarvex_Data.\$\$\$"
sys_start_xvfb

(cd "$home" && exec ./collector) 2>"$SYS_TEMP/collector.log" &
pid=$!
SYS_PIDS+=("$pid")
sys_wait 20 sys_window_shown "$caption" || sys_fail "the window did not appear"
window=$(sys_visible_window "$caption")

# No window manager: focus the window ourselves, then Tab from the edit to PLAY.
sys_focus "$window"
xdotool key Tab space
sys_wait 10 sys_port_open "$port" || sys_fail "PLAY did not start listening on $port"

answer=$(sys_send_line "$port" "4600000000001 00000000000000017")
[ "$answer" = "OK" ] || sys_fail "the terminal got '$answer' instead of OK"

db="$home/Tarvex_Data/Tarvex_Data.sqlite"
table=$(sqlite3 "$db" "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'TAB%';")
[ -n "$table" ] || sys_fail "no day table in $db"
rows=$(sqlite3 "$db" "SELECT count(*) FROM $table;")
[ "$rows" = "1" ] || sys_fail "$rows rows stored instead of 1"
grep -q "SERVER_PORT=$port" "$home/settings/Tarvex_Data.\$\$\$" || sys_fail "port not saved"

# PLAY left the focus on STOP: space stops listening, Escape (now stopped) ends the program.
sys_focus "$window"
xdotool key space
sys_wait 10 sys_port_closed "$port" ||
  sys_fail "STOP did not stop listening"
sys_focus "$window"
xdotool key Escape
sys_wait_child "$pid" 15 || sys_fail "the program did not end"
status=$SYS_STATUS
sys_log "collector: Escape to exit $SYS_TOOK_MS ms"
[ "$status" = "0" ] || sys_fail "the program ended with $status"
sys_log "passed"
