#!/usr/bin/env bash
# The day page in a real headless browser (Debian's chromium, driven over its DevTools
# pipe by page_browser.py): collector-service serves it on 127.0.0.1, the page shows the
# figures, rows that loadgen sends appear without a reload within two seconds, a screenshot
# is kept (tests/web/artefacts/day_page.png in the build folder), and the CSV downloaded
# through the page's link equals `tarvex-export --csv` of the same day byte for byte.
# Skipped (77) only when a program of the tree is not built; a missing chromium or python3
# fails the test (scripts/setup installs both).
set -uo pipefail
build=$1
source "$2/tests/system/system_lib.sh"

service=$build/collector/collector-service
loadgen=$build/tools/loadgen/loadgen
export_program=$build/tools/tarvex_export/tarvex-export
sys_require "$service" "$loadgen" "$export_program"
sys_make_temp
chromium=$(command -v chromium || true)
[ -n "$chromium" ] || sys_fail "chromium is not installed (scripts/setup installs it)"
command -v python3 >/dev/null || sys_fail "python3 is not installed (scripts/setup installs it)"
folder=$SYS_TEMP/service
mkdir -p "$folder/settings"
cp "$service" "$folder/"
port=$(sys_free_port)
page=$(sys_free_port)
printf 'SERVER_PORT=%d\r\nPAGE_PORT=%d\r\nROW_TIME=1\r\n' "$port" "$page" \
  >"$folder/settings/Tarvex_Data.\$\$\$"
export ODBCINI=$folder/odbc.ini HOME=$folder
"$folder/collector-service" 2>"$SYS_TEMP/service.log" &
SYS_PIDS+=("$!")
service_pid=$!
sys_wait 30 grep -q "the day page is served" "$SYS_TEMP/service.log" || sys_fail "no page"
day=$(sed -n 's/.*rows go to TAB\([0-9]\{8\}\).*/\1/p' "$SYS_TEMP/service.log" | head -n 1)
[ -n "$day" ] || sys_fail "the day's table is not named"

artefacts=$build/tests/web/artefacts
mkdir -p "$artefacts"
rows=20
python3 "$(dirname "$0")/page_browser.py" "http://127.0.0.1:$page/" "$chromium" \
  "$SYS_TEMP/profile" "$artefacts/day_page.png" "$SYS_TEMP/page.csv" "$rows" "PAGE-0-$rows" \
  -- "$loadgen" --port "$port" --connections 1 --requests "$rows" --unique \
  --line "46012345678907PAGE" --quiet >"$SYS_TEMP/browser.log" 2>&1 ||
  sys_fail "the browser's run: $(cat "$SYS_TEMP/browser.log")"
cat "$SYS_TEMP/browser.log" >&2
cp "$SYS_TEMP/profile.log" "$artefacts/chromium.log" 2>/dev/null || true

"$export_program" --day "$day" --csv --output - >"$SYS_TEMP/export.csv" 2>"$SYS_TEMP/export.log" ||
  sys_fail "tarvex-export failed"
[ "$(head -c 11 "$SYS_TEMP/page.csv")" = "item1,item2" ] || sys_fail "the page's CSV has no header"
[ "$(grep -c 'PAGE-0-' "$SYS_TEMP/page.csv")" = "$rows" ] || sys_fail "the page's CSV lacks rows"
cmp "$SYS_TEMP/page.csv" "$SYS_TEMP/export.csv" || sys_fail "the page's CSV differs from tarvex-export's"
kill -TERM "$service_pid"
wait "$service_pid" || sys_fail "collector-service ended with $?"
sys_log "passed (screenshot: $artefacts/day_page.png)"
