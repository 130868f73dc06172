# The collector window program, listening under a private Xvfb display with a terminal's
# row stored, is sent SIGTERM (as a desktop session's logout or systemd does). It must end
# cleanly: exit code 0 within the guard, listening stopped, the database closed (its
# write-ahead journal folded back) and the day's workbook written at the end.
#   bash window_sigterm_test.sh <collector program> <source folder>
# Exit 0 passed, 77 skipped (no program or no Xvfb), anything else failed.
set -euo pipefail
program=$1
source "$2/tests/system/system_lib.sh"
[ -x "$program" ] || { sys_log "skipped: $program is not built"; exit 77; }
command -v Xvfb >/dev/null && command -v xdotool >/dev/null ||
  { sys_log "skipped: Xvfb or xdotool missing"; exit 77; }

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
xdotool windowfocus --sync "$window"
xdotool key Tab space
sys_wait 10 sys_port_open "$port" || sys_fail "PLAY did not start listening on $port"
answer=$(sys_send_line "$port" "4600000000001 00000000000000017")
[ "$answer" = "OK" ] || sys_fail "the terminal got '$answer' instead of OK"

db="$home/Tarvex_Data/Tarvex_Data.sqlite"
table=$(sqlite3 "$db" "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'TAB%';")
[ -n "$table" ] || sys_fail "no day table in $db"
book="$home/Tarvex_Data/$table.xlsx"
rm -f "$book"  # whatever was written before; the end must write it again

started=$(date +%s%N)
kill -TERM "$pid"
sys_wait 15 sys_process_ended "$pid" || sys_fail "SIGTERM did not end the program within 15 s"
took=$(( ($(date +%s%N) - started) / 1000000 ))
status=0
wait "$pid" || status=$?
sys_log "SIGTERM to exit: $took ms, exit status $status"
[ "$status" = "0" ] || sys_fail "ended with status $status (143: killed by SIGTERM, no clean end)"
! sys_port_open "$port" || sys_fail "still listening after SIGTERM"
[ ! -s "$db-wal" ] || sys_fail "the database was not closed (its journal is left)"
[ -s "$book" ] || sys_fail "no workbook $book written at the end"
rows=$(sqlite3 "$db" "SELECT count(*) FROM $table;")
[ "$rows" = "1" ] || sys_fail "$rows rows stored instead of 1"
sys_log "passed"
