# The real collector and the notification area. Without a tray host the window does not
# vanish after PLAY (it minimises, so it stays reachable); with a real tray host (trayer) it
# hides 5 s after PLAY, a click on its icon brings it back, and it hides again. Every step
# waits for what the display shows (xdotool, xprop), never for a time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/system_lib.sh"
build=$1
program="$build/collector/collector"
sys_require "$program"
command -v trayer >/dev/null || sys_fail "trayer is not installed (scripts/setup installs it)"

caption="VELMORA: Tarvex"
sys_make_temp
home="$SYS_TEMP/collector"
sys_install "$program" "$home"
sys_start_xvfb

# Starts the collector on a free port and clicks PLAY; sets pid, window and port.
start_listening() {
  port=$(sys_free_port)
  mkdir -p "$home/settings"
  printf 'SERVER_PORT=%s\r\n' "$port" >"$home/settings/Tarvex_Data.\$\$\$"
  (cd "$home" && exec ./collector) 2>>"$SYS_TEMP/collector.log" &
  pid=$!
  SYS_PIDS+=("$pid")
  sys_wait 20 sys_window_shown "$caption" || sys_fail "the window did not appear"
  window=$(sys_visible_window "$caption")
  # PLAY by mouse here (the window test covers the keyboard): PLAY and STOP share the
  # window's top-left spot.
  xdotool mousemove --window "$window" 40 30 click 1
  sys_wait 10 sys_port_open "$port" || sys_fail "PLAY did not start listening on $port"
}

# Clicks STOP (its spot in the window's top left), then Escape ends the program.
stop_and_end() {
  xdotool mousemove --window "$window" 40 30 click 1
  sys_wait 10 sys_port_closed "$port" ||
    sys_fail "STOP did not stop listening"
  sys_focus "$window"
  xdotool key Escape
  sys_wait 15 sys_process_ended "$pid" || sys_fail "the program did not end"
  wait "$pid" || sys_fail "the program ended with a failure"
}

# 0 when the window has asked to be iconified: its WM_HINTS say Iconic, as Qt sets them
# when it minimises the window (the hint is absent until then). With no window manager to
# act on it the window stays mapped.
asked_minimised() {
  xprop -id "$1" WM_HINTS 2>/dev/null | grep -q 'Initial state is Iconic'
}
# 0 when timer 2 has run out and its decision is on the screen: minimised or hidden.
hide_decided() { asked_minimised "$1" || sys_window_gone "$caption"; }
# 0 when the program's tray icon is mapped in the tray host: a window of the program that
# is viewable while its own window is hidden.
tray_icon_shown() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null | grep -q .; }

# 1. No tray host: timer 2 (5 s after PLAY) minimises the window instead of hiding it, so
# it stays mapped and can be used.
start_listening
asked_minimised "$window" && sys_fail "the window was minimised before timer 2 ran out"
sys_wait 12 hide_decided "$window" || sys_fail "timer 2 did not minimise the window"
sys_window_shown "$caption" || sys_fail "without a tray host the window vanished"
stop_and_end
sys_log "without a tray host the window stayed reachable"

# 2. A real tray host in the screen's top-left corner; the icon is its first slot.
trayer --edge top --align left --widthtype pixel --width 64 --heighttype pixel --height 32 \
  --expand false --SetDockType false --transparent false >/dev/null 2>&1 &
SYS_PIDS+=("$!")
sys_wait 10 bash -c "xdotool search --name '^panel\$' | grep -q ." || sys_fail "trayer did not start"
start_listening
sys_wait 12 sys_window_gone "$caption" || sys_fail "the window did not hide after PLAY"
sys_port_open "$port" || sys_fail "hiding stopped listening"
sys_wait 10 tray_icon_shown || sys_fail "the tray host shows no icon of the program"
answer=$(sys_send_line "$port" "4600000000002 00000000000000017")
[ "$answer" = "OK" ] || sys_fail "while hidden the terminal got '$answer'"

xdotool mousemove 12 16 click 1
sys_wait 5 sys_window_shown "$caption" || sys_fail "a click on the tray icon did not bring it back"
sys_wait 12 sys_window_gone "$caption" || sys_fail "the window did not hide again"

# Back once more, then STOP within the five seconds keeps it open; Escape ends it.
xdotool mousemove 12 16 click 3
sys_wait 5 sys_window_shown "$caption" || sys_fail "a right click did not bring it back"
window=$(sys_visible_window "$caption")
stop_and_end
sys_log "passed"
