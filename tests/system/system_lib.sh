# Helpers of the whole-program tests, sourced by each *_test.sh. Every wait is bounded;
# every process started here is ended by its own id when the script exits. Displays are
# private Xvfb servers that listen on no TCP port; terminals talk to 127.0.0.1 only.

SYS_PIDS=()
SYS_TEMP=""
SYS_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# An ASan build of a real program reports leaks of the X and D-Bus libraries it loads.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$SYS_LIB_DIR/lsan.supp"

sys_log() { echo "[$(date +%H:%M:%S)] $*" >&2; }
# sys_require PROGRAM...: ends the test as skipped (77) when a program is not built.
sys_require() {
  local program
  for program in "$@"; do
    [ -x "$program" ] || { sys_log "skipped: $program is not built"; exit 77; }
  done
}
# Fails the test, showing what the programs wrote to their logs in the temporary folder.
sys_fail() {
  sys_log "FAIL: $*"
  local log
  for log in "$SYS_TEMP"/*.log; do
    [ -f "$log" ] && sed "s|^|  $(basename "$log"): |" "$log" >&2
  done
  exit 1
}

sys_cleanup() {
  local pid
  for pid in "${SYS_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${SYS_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  if [ -n "$SYS_TEMP" ]; then
    rm -rf "$SYS_TEMP"
  fi
}
trap sys_cleanup EXIT

# sys_wait SECONDS COMMAND...: runs COMMAND every 0.2 s until it succeeds; 1 on time-out.
sys_wait() {
  local rounds=$(( $1 * 5 ))
  shift
  local i
  for (( i = 0; i < rounds; i++ )); do
    if "$@" >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.2
  done
  return 1
}

# sys_wait_child PID SECONDS: waits for this script's child PID to end, told at once by
# `wait` (not polled), for at most SECONDS; then ends it with SIGKILL by its id. Sets
# SYS_STATUS (its exit status) and SYS_TOOK_MS (milliseconds from the call to its end, as
# the clock saw it); 1 when the guard ran out.
sys_wait_child() {
  local pid=$1 started guard ended="" status=0
  started=$(date +%s%N)
  sleep "$2" &
  guard=$!
  wait -n -p ended "$pid" "$guard" || status=$?
  SYS_TOOK_MS=$(( ($(date +%s%N) - started) / 1000000 ))
  if [ "$ended" != "$pid" ]; then
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    SYS_STATUS=137
    return 1
  fi
  kill "$guard" 2>/dev/null || true
  wait "$guard" 2>/dev/null || true
  SYS_STATUS=$status
}

# Makes the test's temporary folder; its path in SYS_TEMP.
sys_make_temp() {
  SYS_TEMP=$(mktemp -d /tmp/tarvex-system.XXXXXX)
}

# sys_install PROGRAM FOLDER: copies the program into FOLDER (its settings and data land
# there) and points $ODBCINI into it.
sys_install() {
  mkdir -p "$2"
  cp "$1" "$2/"
  export ODBCINI="$2/odbc.ini"
}

# Starts a private Xvfb on a display number that the server itself finds free (so tests
# running side by side never share one); exports DISPLAY. -noreset: without it the server
# resets when its last client leaves (xdpyinfo below), and a program that connects during
# the reset is turned away. The keys the tests press are bound first
# (tests/support/display_keys.sh, shared with the Wine tests).
sys_start_xvfb() {
  local numberFile="$SYS_TEMP/xvfb-display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
    3>"$numberFile" >/dev/null 2>&1 &
  SYS_PIDS+=("$!")
  sys_wait 15 test -s "$numberFile" || sys_fail "Xvfb did not start"
  export DISPLAY=":$(head -n 1 "$numberFile")"
  unset WAYLAND_DISPLAY QT_QPA_PLATFORM
  sys_wait 10 xdpyinfo || sys_fail "Xvfb on $DISPLAY does not answer"
  "$SYS_LIB_DIR/../support/display_keys.sh" || sys_fail "the keys could not be bound on $DISPLAY"
}

# A loopback port that nothing listens on now (a connection to it is refused).
# Below the system's ephemeral range, so that the source ports of other tests' client
# connections never take it before the program listens on it.
sys_free_port() {
  local i port low=32768
  read -r low _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  [ "$low" -gt 21000 ] || low=31000
  for (( i = 0; i < 50; i++ )); do
    port=$(( 20000 + RANDOM % (low - 20000) ))
    if ! sys_port_open "$port"; then
      echo "$port"
      return 0
    fi
  done
  sys_fail "no free port"
}

# sys_port_open PORT: 0 when something accepts connections on 127.0.0.1:PORT.
sys_port_open() {
  timeout 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$1" 2>/dev/null
}

sys_port_closed() { ! sys_port_open "$1"; }

# sys_send_line PORT TEXT [SECONDS]: sends TEXT and CR LF as one request, prints what came
# back (at most 2 bytes, within SECONDS: 10 unless given).
sys_send_line() {
  timeout "${3:-10}" bash -c 'exec 3<>/dev/tcp/127.0.0.1/$0 || exit 1
    printf "%s\r\n" "$1" >&3
    head -c 2 <&3' "$1" "$2" 2>/dev/null || true
}

# sys_has_socket local|remote PORT STATE: 0 when a TCP socket on 127.0.0.1 has PORT as its
# local or remote port and is in STATE (0A listening, 01 established).
sys_has_socket() {
  local column=2
  [ "$1" = remote ] && column=3
  awk -v c="$column" -v p=":$(printf '%04X' "$2")" -v s="$3" \
    'NR > 1 && substr($c, length($c) - 4) == p && $4 == s { found = 1 } END { exit !found }' \
    /proc/net/tcp
}

# sys_window_of PID: prints the id of the process's first mapped window (waits up to 20 s).
sys_window_of() {
  timeout 20 xdotool search --sync --onlyvisible --pid "$1" 2>/dev/null | head -n1
}

# sys_start_window FOLDER PROGRAM: starts ./PROGRAM in FOLDER (its output goes to
# $SYS_TEMP/PROGRAM.log) and waits for its window; sets SYS_STARTED_PID and
# SYS_STARTED_WINDOW. Fails the test when no window appears.
sys_start_window() {
  (cd "$1" && exec "./$2") >"$SYS_TEMP/$2.log" 2>&1 &
  SYS_STARTED_PID=$!
  SYS_PIDS+=("$SYS_STARTED_PID")
  SYS_STARTED_WINDOW=$(sys_window_of "$SYS_STARTED_PID") || true
  [ -n "$SYS_STARTED_WINDOW" ] || sys_fail "the window of $2 did not appear"
}

# sys_start_scanner PROGRAM LINK: starts scanner-sim with its serial side linked at LINK;
# the lines written to file descriptor 4 are its scans (sent without a suffix).
sys_start_scanner() {
  mkfifo "$SYS_TEMP/scans"
  "$1" --link "$2" --suffix "" <"$SYS_TEMP/scans" >"$SYS_TEMP/scanner.log" 2>&1 &
  SYS_PIDS+=("$!")
  exec 4>"$SYS_TEMP/scans"  # held open, so the scanner waits for scans
  sys_wait 10 test -e "$2" || sys_fail "scanner-sim made no device"
}

# sys_visible_window NAME: prints the id of a mapped window with that exact name.
sys_visible_window() {
  xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1
}

# sys_focus WINDOW: gives WINDOW the keyboard focus (there is no window manager to do it)
# and waits until the server reports it focused.
sys_focus() {
  timeout 10 xdotool windowfocus --sync "$1" || true
  sys_wait 10 bash -c "[ \"\$(xdotool getwindowfocus)\" = '$1' ]" ||
    sys_fail "window $1 did not get the focus"
}

sys_window_shown() { [ -n "$(sys_visible_window "$1")" ]; }
sys_window_gone() { [ -z "$(sys_visible_window "$1")" ]; }

# 0 when the process has ended (gone, or a zombie waiting for this script's wait).
sys_process_ended() {
  [ ! -e "/proc/$1/stat" ] || grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null
}

# A fingerprint of the window's picture now (empty input's when it cannot be taken).
sys_window_image() { import -window "$1" png:- 2>/dev/null | md5sum; }
# The window's picture as it rests: two images 0.2 s apart alike (at most 4 s).
sys_settled_image() {
  local a b i
  a=$(sys_window_image "$1")
  for (( i = 0; i < 20; i++ )); do
    sleep 0.2
    b=$(sys_window_image "$1")
    [ "$a" = "$b" ] && { echo "$a"; return 0; }
    a=$b
  done
  echo "$b"
}
