#!/usr/bin/env bash
# The row header end to end: a terminal with ROW_HEADER=1 (its real window on a private X
# server, scanner-sim as its scanner) and collector-service on 127.0.0.1. A scan, a typed
# quantity and Return give one row whose columns hold the quantity, the terminal's time
# and date of the scan and the barcode with the device number, in the database and in the
# workbook; an erased quantity is refused on the screen and stores nothing; a terminal
# without the setting sends today's line, the typed quantity left out. Every wait is
# bounded.
#
# Usage: terminal_row_header_test.sh BUILD_FOLDER SOURCE_FOLDER
set -euo pipefail
source "$2/tests/system/system_lib.sh"
service_bin=$1/collector/collector-service
terminal_bin=$1/terminal/terminal
scanner_bin=$1/tools/scanner_sim/scanner-sim
sys_require "$service_bin" "$terminal_bin" "$scanner_bin"
command -v unzip >/dev/null || { sys_log "skipped: unzip is not installed"; exit 77; }
sys_make_temp
work=$SYS_TEMP

export HOME=$work/home ODBCINI=$work/odbc.ini XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
sys_start_xvfb

port=$(sys_free_port)
mkdir -p "$work/collector/settings"
cp "$service_bin" "$work/collector/collector-service"
printf 'SERVER_PORT=%s\r\n' "$port" >"$work/collector/settings/Tarvex_Data.\$\$\$"
(cd "$work/collector" && exec ./collector-service) >"$work/collector.log" 2>&1 &
service_pid=$!
SYS_PIDS+=("$service_pid")
sys_wait 20 sys_has_socket local "$port" 0A || sys_fail "collector-service is not listening"

sys_start_scanner "$scanner_bin" "$work/scanner"

# start_terminal NAME EXTRA_SETTINGS: a terminal in a folder of its own, device 7.
start_terminal() {
  mkdir -p "$work/$1/settings"
  cp "$terminal_bin" "$work/$1/terminal"
  printf 'SERVER_IP=127.0.0.1\r\nSERVER_PORT=%s\r\nDEVICE_ID=7\r\nSERIAL_PORT=%s\r\n%s' \
    "$port" "$work/scanner" "$2" >"$work/$1/settings/Tarvex_Data.\$\$\$"
  sys_start_window "$work/$1" terminal
  terminal_pid=$SYS_STARTED_PID
  terminal_win=$SYS_STARTED_WINDOW
}

window_image() { sys_window_image "$terminal_win"; }
settled_image() { sys_settled_image "$terminal_win"; }
focus() { xdotool windowfocus --sync "$terminal_win" 2>/dev/null || xdotool windowfocus "$terminal_win"; }
press() { focus; xdotool key "$@"; }
typed() { focus; xdotool type --delay 50 "$1"; }
scan() {
  local before i
  before=$(settled_image)
  echo "$1" >&4
  for (( i = 0; i < 50; i++ )); do
    [ "$(window_image)" != "$before" ] && { settled_image >/dev/null; return 0; }
    sleep 0.1
  done
  sys_fail "the terminal never showed the scan $1"
}
end_terminal() {
  press Escape
  press Escape
  sys_wait 10 sys_process_ended "$terminal_pid" || sys_fail "the terminal did not end on Escape"
}

database=$work/collector/Tarvex_Data/Tarvex_Data.sqlite
table() {
  sqlite3 "$database" "select name from sqlite_master
    where type = 'table' and name like 'TAB%' order by name desc limit 1;"
}
rows() {
  local t
  t=$(table)
  [ -n "$t" ] || { echo "<no table>"; return; }
  sqlite3 -separator '|' "$database" \
    "select item1, item2, item3, item4, item5, item6, item7, item8 from $t order by rowid;"
}
row_count() { rows | grep -c . || true; }
have_rows() { [ "$(row_count)" = "$1" ]; }

# With the header: the scan, 25 typed over the offered 1, Return.
start_terminal header 'ROW_HEADER=1\r\n'
press Return
sys_wait 10 sys_has_socket remote "$port" 01 || sys_fail "ENTER made no connection"
scan 4601234567890
typed 25
before=$(date +%s)
press Return
sys_wait 10 have_rows 1 || sys_fail "no row stored: '$(rows)'"
after=$(date +%s)
row=$(rows)
IFS='|' read -r hm quantity year monthday mark seconds unused rest <<<"$row"
[ "$quantity" = 000025 ] || sys_fail "item2 holds '$quantity', not the quantity 000025: $row"
[ "$mark" = QDT1 ] && [ "$unused" = 0000 ] || sys_fail "item5/item7 are not QDT1/0000: $row"
[ "$rest" = 46012345678907 ] || sys_fail "item8 holds '$rest', not barcode and device: $row"
[[ "$hm" =~ ^[0-9]{2}:[0-9]{2}$ && "$year$monthday$seconds" =~ ^[0-9]{10}$ ]] ||
  sys_fail "the time and date columns are not digits: $row"
scanned=$(date -d "${year}-${monthday:0:2}-${monthday:2:2} $hm:$seconds" +%s) ||
  sys_fail "the row's date and time do not read as one: $row"
[ "$scanned" -ge "$before" ] && [ "$scanned" -le "$after" ] ||
  sys_fail "the row's time $scanned lies outside the scan's $before..$after: $row"
header_row=$row

# An erased quantity is refused: nothing is stored; the quantity typed then is (the second
# row, stored after anything sent before it on the one connection).
scan 4600000000007
press BackSpace Return
settled_image >/dev/null
have_rows 1 || sys_fail "an empty quantity was sent: '$(rows)'"
typed 4
press Return
sys_wait 10 have_rows 2 || sys_fail "the quantity typed after the refusal was not stored: '$(rows)'"
second=$(rows | sed -n 2p)
IFS='|' read -r _ quantity _ _ _ _ _ rest <<<"$second"
[ "$quantity|$rest" = "000004|46000000000077" ] || sys_fail "the second row is '$second'"
end_terminal

# Without the setting: today's line, the typed quantity not sent.
start_terminal plain ''
press Return
sys_wait 10 sys_has_socket remote "$port" 01 || sys_fail "ENTER made no connection"
scan 4601234567890
typed 25
press Return
sys_wait 10 have_rows 3 || sys_fail "the terminal without the setting stored nothing: '$(rows)'"
plain=$(rows | sed -n 3p)
[ "$plain" = '00:00|000000|0000|0000|0000|00|0000|46012345678907' ] ||
  sys_fail "without the setting the row is '$plain'"
end_terminal

# The workbook, written when the service stops, holds the same columns.
kill -TERM "$service_pid"
sys_wait 30 sys_process_ended "$service_pid" || sys_fail "collector-service did not stop"
book="$work/collector/Tarvex_Data/$(table).xlsx"
[ -s "$book" ] || sys_fail "no workbook $book"
sheets=$(unzip -p "$book")
# Each row's cells in order, joined by '|' as the database's rows are.
book_rows=$(grep -o '<row[^>]*>.*</row>' <<<"$sheets" | sed 's|</row>|\n|g' |
  sed -e 's|<t[^>]*>\([^<]*\)</t>|\x1f\1\x1f|g' | awk -F'\x1f' '
    NF > 1 { line = ""; for (i = 2; i <= NF; i += 2) line = line (i > 2 ? "|" : "") $i; print line }')
expected_book=$(printf 'item1|item2|item3|item4|item5|item6|item7|item8\n%s\n%s\n%s' \
  "$header_row" "$second" "$plain")
[ "$book_rows" = "$expected_book" ] ||
  sys_fail "the workbook holds
$book_rows
expected
$expected_book"
sys_log "row header: quantity, time and date in their columns, in the database and the workbook; without the setting today's line"
