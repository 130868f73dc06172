#!/usr/bin/env bash
# One scan as an operator makes it, with the real programs in real windows on a private X
# server: the collector listening (PLAY clicked), the terminal with scanner-sim as its
# scanner, Return pressed with xdotool. The scan's row must reach the collector's
# database with the expected items; a request made after the collector has stopped must
# leave nothing stored. Everything runs in a temporary folder on 127.0.0.1; every wait is
# bounded.
#
# Usage: terminal_end_to_end_test.sh BUILD_FOLDER SOURCE_FOLDER
set -euo pipefail

build=$1
collector_bin=$build/collector/collector
terminal_bin=$build/terminal/terminal
scanner_bin=$build/tools/scanner_sim/scanner-sim
for bin in "$collector_bin" "$terminal_bin" "$scanner_bin"; do
  if [ ! -x "$bin" ]; then
    echo "end-to-end: $bin is not built" >&2
    exit 77
  fi
done
here=$(cd "$(dirname "$0")" && pwd)
# Under the address sanitizer the programs' exit is checked for leaks: system libraries'
# own leaks are set aside.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/lsan_system_libraries.supp"
work=$(mktemp -d /tmp/tarvex-e2e.XXXXXX)
pids=()

cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "end-to-end: FAILED: $*" >&2
  local log
  for log in "$work"/*.log; do
    [ -s "$log" ] && { echo "--- $(basename "$log")"; tail -n 40 "$log"; } >&2
  done
  exit 1
}

# wait_for SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds.
wait_for() {
  local tries=$(( $1 * 10 )); shift
  local i
  for (( i = 0; i < tries; i++ )); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Nothing of this run touches the user's own files.
export HOME=$work/home ODBCINI=$work/odbc.ini XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

# A private X server on a display it picks itself.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for 15 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$work/display")

port_hex() { printf '%04X' "$1"; }
# A TCP socket on the port in the given state (0A listening, 01 established).
has_socket() {  # local|remote PORT STATE
  local column=2
  [ "$1" = remote ] && column=3
  awk -v c="$column" -v p=":$(port_hex "$2")" -v s="$3" \
    'NR > 1 && substr($c, length($c) - 4) == p && $4 == s { found = 1 } END { exit !found }' \
    /proc/net/tcp
}

# A port nothing listens on.
port=0
for (( i = 0; i < 50; i++ )); do
  candidate=$(( 20000 + RANDOM % 30000 ))
  if ! has_socket local "$candidate" 0A; then port=$candidate; break; fi
done
[ "$port" -ne 0 ] || fail "no free port"

mkdir -p "$work/collector/settings" "$work/terminal/settings"
cp "$collector_bin" "$work/collector/collector"
cp "$terminal_bin" "$work/terminal/terminal"
printf 'SERVER_PORT=%s\r\n' "$port" >"$work/collector/settings/Tarvex_Data.\$\$\$"
printf 'SERVER_IP=127.0.0.1\r\nSERVER_PORT=%s\r\nDEVICE_ID=7\r\nSERIAL_PORT=%s\r\n' \
  "$port" "$work/scanner" >"$work/terminal/settings/Tarvex_Data.\$\$\$"

window_of() {  # PID: its first window, once it is mapped
  timeout 20 xdotool search --sync --onlyvisible --pid "$1" 2>/dev/null | head -n1
}

# The collector: PLAY is the button at the top left of its window.
"$work/collector/collector" >"$work/collector.log" 2>&1 &
collector_pid=$!
pids+=("$collector_pid")
collector_win=$(window_of "$collector_pid") || true
[ -n "$collector_win" ] || fail "the collector's window did not appear"
xdotool mousemove --window "$collector_win" 20 20 click 1
wait_for 10 has_socket local "$port" 0A || fail "the collector is not listening after PLAY"

# The scanner: scans are the lines written to its standard input.
mkfifo "$work/scans"
"$scanner_bin" --link "$work/scanner" --suffix "" <"$work/scans" >"$work/scanner.log" 2>&1 &
pids+=($!)
exec 4>"$work/scans"
wait_for 10 test -e "$work/scanner" || fail "scanner-sim made no device"

"$work/terminal/terminal" >"$work/terminal.log" 2>&1 &
terminal_pid=$!
pids+=("$terminal_pid")
terminal_win=$(window_of "$terminal_pid") || true
[ -n "$terminal_win" ] || fail "the terminal's window did not appear"

window_image() { import -window "$terminal_win" png:- 2>/dev/null | md5sum; }
# Waits until the terminal's window shows something other than it did before.
wait_for_screen_change() {
  local before=$1 i
  for (( i = 0; i < 50; i++ )); do
    [ "$(window_image)" != "$before" ] && return 0
    sleep 0.1
  done
  return 1
}
# The window as it rests: two images in a row alike.
settled_image() {
  local a b i
  a=$(window_image)
  for (( i = 0; i < 20; i++ )); do
    sleep 0.2
    b=$(window_image)
    [ "$a" = "$b" ] && { echo "$a"; return 0; }
    a=$b
  done
  echo "$b"
}
press() {
  xdotool windowfocus --sync "$terminal_win" 2>/dev/null || xdotool windowfocus "$terminal_win"
  xdotool key "$1"
}
scan() {
  local before
  before=$(settled_image)
  echo "$1" >&4
  wait_for_screen_change "$before" || fail "the terminal never showed the scan $1"
  sleep 0.3  # let the screen finish its repaint before the next key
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
wait_for 10 has_socket remote "$port" 01 || fail "ENTER made no connection to the collector"

scan 4601234567890
press Return
expected='00:00|000000|0000|0000|0000|00|0000|46012345678907'
have_row() { [ "$(rows)" = "$expected" ]; }
wait_for 10 have_row || fail "the database holds '$(rows)', expected '$expected'"

# The collector stops; the next request fails and nothing more is stored.
scan 4609999999999
kill "$collector_pid"
wait_for 10 bash -c "! kill -0 $collector_pid 2>/dev/null" || fail "the collector did not stop"
press Return
sleep 1.5  # the terminal's answer wait is one second
[ "$(rows)" = "$expected" ] || fail "after the failed request the database holds '$(rows)'"
kill -0 "$terminal_pid" 2>/dev/null || fail "the terminal ended on the failed request"

# The failed request closed the operation: Escape in Idle ends the terminal.
press Escape
wait_for 10 bash -c "! kill -0 $terminal_pid 2>/dev/null" ||
  fail "Escape in Idle did not end the terminal"
wait "$terminal_pid" || fail "the terminal ended with status $?"
echo "end-to-end: the scan reached the database; the failed request stored nothing"
