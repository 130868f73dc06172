#!/usr/bin/env bash
# SIGTERM ends both programs cleanly in real windows on a private X server. The terminal,
# in an operation (connected to the collector) with scanner-sim as its scanner, ends as on
# Escape in Idle: exit 0, its connection closed. The collector, listening with a row
# stored, ends with exit 0: listening stopped, the database closed, the row in the table
# and in the day's workbook. How long each took is printed. Everything runs on 127.0.0.1
# in a temporary folder; every wait is bounded.
#
# Usage: stop_signal_test.sh BUILD_FOLDER SOURCE_FOLDER
set -euo pipefail
source "$2/tests/system/system_lib.sh"
collector_bin=$1/collector/collector
scanner_bin=$1/tools/scanner_sim/scanner-sim
sys_require "$collector_bin" "$1/terminal/terminal" "$scanner_bin"
command -v unzip >/dev/null || { sys_log "skipped: unzip is missing"; exit 77; }

# A hang guard, not the stop's pace (about 200 ms when the machine is idle, seconds on a
# loaded two-core one): a stop that waits on a time-out of its own, or for ever, fails.
stop_limit_s=10

sys_make_temp
work=$SYS_TEMP
export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
sys_install "$collector_bin" "$work/collector"
mkdir -p "$work/terminal"
cp "$1/terminal/terminal" "$work/terminal/"
sys_start_xvfb

port=$(sys_free_port)
mkdir -p "$work/collector/settings" "$work/terminal/settings"
printf 'SERVER_PORT=%s\r\n' "$port" >"$work/collector/settings/Tarvex_Data.\$\$\$"
printf 'SERVER_IP=127.0.0.1\r\nSERVER_PORT=%s\r\nDEVICE_ID=7\r\nSERIAL_PORT=%s\r\n' \
  "$port" "$work/scanner" >"$work/terminal/settings/Tarvex_Data.\$\$\$"

# end_by_signal PID GUARD_S: sends SIGTERM and waits for the end, at most GUARD_S; sets
# took (ms, measured to the end itself) and status. Fails when the process is still there
# after the guard.
end_by_signal() {
  kill -TERM "$1"
  sys_wait_child "$1" "$2" || sys_fail "SIGTERM did not end process $1 within $2 s"
  status=$SYS_STATUS
  took=$SYS_TOOK_MS
}

# The collector, listening (PLAY from the keyboard) with one row stored.
sys_start_window "$work/collector" collector
collector_pid=$SYS_STARTED_PID
sys_focus "$SYS_STARTED_WINDOW"
xdotool key Tab space
sys_wait 10 sys_has_socket local "$port" 0A || sys_fail "PLAY did not start listening on $port"
scan="4600000000001 00000000000000017"
answer=$(sys_send_line "$port" "$scan")
[ "$answer" = "OK" ] || sys_fail "the line got '$answer' instead of OK"

# The terminal, its reader's worker running on the scanner, in an operation.
sys_start_scanner "$scanner_bin" "$work/scanner"
sys_start_window "$work/terminal" terminal
terminal_pid=$SYS_STARTED_PID
sys_focus "$SYS_STARTED_WINDOW"
xdotool key Return
sys_wait 10 sys_has_socket remote "$port" 01 || sys_fail "ENTER made no connection"

end_by_signal "$terminal_pid" 30
sys_log "terminal: SIGTERM to exit $took ms, status $status"
[ "$status" = 0 ] || sys_fail "the terminal ended with $status (143: no clean end)"
grep -q "SIGTERM received" "$work/terminal.log" || sys_fail "the terminal did not see SIGTERM"
disconnected() { ! sys_has_socket remote "$port" 01; }
sys_wait 10 disconnected || sys_fail "the terminal's connection is still open"

end_by_signal "$collector_pid" "$stop_limit_s"
sys_log "collector: SIGTERM to exit $took ms, status $status"
[ "$status" = 0 ] || sys_fail "the collector ended with $status (143: no clean end)"
sys_port_closed "$port" || sys_fail "still listening after SIGTERM"

db="$work/collector/Tarvex_Data/Tarvex_Data.sqlite"
[ ! -s "$db-wal" ] || sys_fail "the database was not closed (its journal is left)"
table=$(sqlite3 "$db" "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'TAB%';")
[ -n "$table" ] || sys_fail "no day table in $db"
stored=$(sqlite3 "$db" "SELECT item8 FROM $table;")
[ -n "$stored" ] && [ "$(sqlite3 "$db" "SELECT count(*) FROM $table;")" = 1 ] ||
  sys_fail "the table holds '$stored' instead of the one row"
book="$work/collector/Tarvex_Data/$table.xlsx"
[ -s "$book" ] || sys_fail "no workbook $book written at the end"
# Read whole before searching: grep -q ends at the first match, and under pipefail the
# writer's broken pipe would fail the check.
sheets=$(unzip -p "$book")
grep -q -F ">$stored<" <<<"$sheets" || sys_fail "the workbook lacks the row's '$stored'"
sys_log "passed"
