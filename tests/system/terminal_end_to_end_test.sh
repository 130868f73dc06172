#!/usr/bin/env bash
# One scan as an operator makes it, with the real programs in real windows on a private X
# server: the collector listening (PLAY clicked), the terminal with scanner-sim as its
# scanner, Return, Clear and the keypad pressed with xdotool. The scan's row must reach the collector's
# database with the expected items; a request made after the collector has stopped must
# leave nothing stored. Everything runs in a temporary folder on 127.0.0.1; every wait is
# bounded.
#
# Usage: terminal_end_to_end_test.sh BUILD_FOLDER SOURCE_FOLDER
set -euo pipefail
source "$2/tests/system/system_lib.sh"
collector_bin=$1/collector/collector
terminal_bin=$1/terminal/terminal
scanner_bin=$1/tools/scanner_sim/scanner-sim
sys_require "$collector_bin" "$terminal_bin" "$scanner_bin"
sys_make_temp
work=$SYS_TEMP

# Nothing of this run touches the user's own files.
export HOME=$work/home ODBCINI=$work/odbc.ini XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
sys_start_xvfb

port=$(sys_free_port)

mkdir -p "$work/collector/settings" "$work/terminal/settings"
cp "$collector_bin" "$work/collector/collector"
cp "$terminal_bin" "$work/terminal/terminal"
printf 'SERVER_PORT=%s\r\n' "$port" >"$work/collector/settings/Tarvex_Data.\$\$\$"
printf 'SERVER_IP=127.0.0.1\r\nSERVER_PORT=%s\r\nDEVICE_ID=7\r\nSERIAL_PORT=%s\r\n' \
  "$port" "$work/scanner" >"$work/terminal/settings/Tarvex_Data.\$\$\$"

# The collector: PLAY is the button at the top left of its window.
sys_start_window "$work/collector" collector
collector_pid=$SYS_STARTED_PID
xdotool mousemove --window "$SYS_STARTED_WINDOW" 20 20 click 1
sys_wait 10 sys_has_socket local "$port" 0A || sys_fail "the collector is not listening after PLAY"

# The scanner: scans are the lines written to file descriptor 4.
sys_start_scanner "$scanner_bin" "$work/scanner"

sys_start_window "$work/terminal" terminal
terminal_pid=$SYS_STARTED_PID
terminal_win=$SYS_STARTED_WINDOW

window_image() { sys_window_image "$terminal_win"; }
# Waits until the terminal's window shows something other than it did before.
wait_for_screen_change() {
  local before=$1 i
  for (( i = 0; i < 50; i++ )); do
    [ "$(window_image)" != "$before" ] && return 0
    sleep 0.1
  done
  return 1
}
settled_image() { sys_settled_image "$terminal_win"; }
press() {
  xdotool windowfocus --sync "$terminal_win" 2>/dev/null || xdotool windowfocus "$terminal_win"
  xdotool key "$1"
}
scan() {
  local before
  before=$(settled_image)
  echo "$1" >&4
  wait_for_screen_change "$before" || sys_fail "the terminal never showed the scan $1"
  settled_image >/dev/null  # the repaint is over before the next key
}

database=$work/collector/Tarvex_Data/Tarvex_Data.sqlite
rows() {
  local table
  table=$(sqlite3 "$database" "select name from sqlite_master
    where type = 'table' and name like 'TAB%' order by name desc limit 1;")
  [ -n "$table" ] || { echo "<no table>"; return; }
  sqlite3 -separator '|' "$database" \
    "select item1, item2, item3, item4, item5, item6, item7, item8 from $table;"
}

# ENTER in Idle: the operation opens on a connection to the collector.
press Return
sys_wait 10 sys_has_socket remote "$port" 01 || sys_fail "ENTER made no connection to the collector"

scan 4601234567890
press Return
expected='00:00|000000|0000|0000|0000|00|0000|46012345678907'
have_row() { [ "$(rows)" = "$expected" ]; }
sys_wait 10 have_row || sys_fail "the database holds '$(rows)', expected '$expected'"

# The X key symbol Clear and the keypad's 5 without NumLock (KP_Begin) are CANCEL: the
# scan is dropped, so the Return after them sends nothing. The next scan's row, stored
# after whatever went before it on the one connection, shows that nothing did.
marker=4601111111110
for key in Clear KP_Begin; do
  scan 4605555555555
  press "$key"
  press Return
  settled_image >/dev/null
  marker=$((marker + 1))
  scan "$marker"
  press Return
  expected+=$'\n'"00:00|000000|0000|0000|0000|00|0000|${marker}7"
  sys_wait 10 have_row || sys_fail "after $key and $marker the database holds '$(rows)'"
done

# The collector stops; the next request fails and nothing more is stored.
scan 4609999999999
kill "$collector_pid"
sys_wait 10 sys_process_ended "$collector_pid" || sys_fail "the collector did not stop"
before=$(settled_image)
press Return
# The terminal shows the failed request once its answer wait (one second) is over.
wait_for_screen_change "$before" || sys_fail "the terminal showed nothing on the failed request"
settled_image >/dev/null
[ "$(rows)" = "$expected" ] || sys_fail "after the failed request the database holds '$(rows)'"
kill -0 "$terminal_pid" 2>/dev/null || sys_fail "the terminal ended on the failed request"

# The failed request closed the operation: Clear in Idle ends the terminal, as Escape does.
press Clear
sys_wait 10 sys_process_ended "$terminal_pid" || sys_fail "Clear in Idle did not end the terminal"
wait "$terminal_pid" || sys_fail "the terminal ended with status $?"
sys_log "end-to-end: the scan reached the database; the failed request stored nothing"
