#!/usr/bin/env bash
# SIGTERM ends the collector window within its stop's bound while its database does not
# answer: listening in a real window on a private X server, one row stored, then another
# program (sqlite3 inside BEGIN IMMEDIATE) holds the database's write lock while a terminal's
# row waits for it. The collector ends within the bound (25 s) and a margin: with exit code 6
# and its one line naming the rows in progress, or, when the row writer gave the waiting row
# up by itself, cleanly with 0. Either way the row answered "OK" before is in the table and
# the waiting one is not. Everything runs on 127.0.0.1 in a temporary folder; every wait is
# bounded.
#
# Usage: collector_stop_bound_test.sh BUILD_FOLDER SOURCE_FOLDER
set -euo pipefail
source "$2/tests/system/system_lib.sh"
collector_bin=$1/collector/collector
sys_require "$collector_bin"
command -v sqlite3 >/dev/null || { sys_log "skipped: sqlite3 is missing"; exit 77; }

# The stop's bound and what its end may take beyond it (a hang guard).
stop_bound_s=25
stop_guard_s=$((stop_bound_s + 10))

sys_make_temp
work=$SYS_TEMP
export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
sys_install "$collector_bin" "$work/collector"
sys_start_xvfb

port=$(sys_free_port)
mkdir -p "$work/collector/settings"
printf 'SERVER_PORT=%s\r\n' "$port" >"$work/collector/settings/Tarvex_Data.\$\$\$"

sys_start_window "$work/collector" collector
collector_pid=$SYS_STARTED_PID
sys_focus "$SYS_STARTED_WINDOW"
xdotool key Tab space
sys_wait 10 sys_has_socket local "$port" 0A || sys_fail "PLAY did not start listening on $port"
answer=$(sys_send_line "$port" "before")
[ "$answer" = "OK" ] || sys_fail "the first line got '$answer' instead of OK"

# sqlite3 takes the write lock and keeps it while its input (descriptor 5) is open.
db="$work/collector/Tarvex_Data/Tarvex_Data.sqlite"
mkfifo "$work/lock-input"
sqlite3 "$db" <"$work/lock-input" >"$work/sqlite3.log" 2>&1 &
holder_pid=$!
SYS_PIDS+=("$holder_pid")
exec 5>"$work/lock-input"
# A commit of the collector's own at that moment is waited for.
printf '.timeout 5000\nBEGIN IMMEDIATE;\n' >&5
# Read whole, not piped into grep: under pipefail the refusal's own status would fail it.
locked() { [[ "$(sqlite3 "$db" "BEGIN IMMEDIATE; ROLLBACK;" 2>&1)" == *locked* ]]; }
sys_wait 10 locked || sys_fail "sqlite3 did not take the write lock"

# A terminal's row that waits for the lock; a terminal gives up on an answer after 1 s.
sys_send_line "$port" "waiting" 1 >"$work/waiting-answer" &
sender_pid=$!
SYS_PIDS+=("$sender_pid")
sys_wait 10 sys_process_ended "$sender_pid" || sys_fail "the terminal did not give up its wait"
[ "$(cat "$work/waiting-answer")" != "OK" ] || sys_fail "a row was answered under the lock"

kill -TERM "$collector_pid"
sys_wait_child "$collector_pid" "$stop_guard_s" ||
  sys_fail "SIGTERM did not end the collector within $stop_guard_s s"
status=$SYS_STATUS
took=$SYS_TOOK_MS
sys_log "collector: SIGTERM to exit $took ms, status $status"
log="$work/collector.log"
case "$status" in
  6) grep -q "the stop did not end within $stop_bound_s s: the database did not answer the rows in progress" "$log" ||
       sys_fail "exit code 6 without its line" ;;
  0) ;;
  *) sys_fail "the collector ended with $status" ;;
esac

exec 5>&-  # the lock goes with sqlite3
sys_wait 10 sys_process_ended "$holder_pid" || sys_fail "sqlite3 did not end"
table=$(sqlite3 "$db" "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'TAB%';")
[ -n "$table" ] || sys_fail "no day table in $db"
stored=$(sqlite3 "$db" "SELECT item8 FROM $table;")
[ "$stored" = "before" ] || sys_fail "the table holds '$stored' instead of the row answered OK"
sys_log "passed"
