#!/usr/bin/env bash
# The day page's address rules from network namespaces the test makes itself: the
# collector-service runs in one, readers in another, joined by a veth pair on private
# addresses. With PAGE_ADDRESS and PAGE_ALLOW the allowed reader gets the page, another
# address of the same network 403 and one log line however often it asks, loopback always
# the page; without them the page listens on loopback only, so the other namespace reaches
# nothing. Needs root and iproute2 (skipped otherwise); talks to no other address.
set -uo pipefail
build=$1
source "$2/tests/system/system_lib.sh"

service=$build/collector/collector-service
sys_require "$service"
if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null || ! command -v curl >/dev/null; then
  sys_log "skipped: needs root, iproute2 and curl to make network namespaces of its own"
  exit 77
fi

tag=tvx$$
server_ns=$tag-s
reader_ns=$tag-r
net=10.213.$(( $$ % 200 + 20 ))
cleanup_namespaces() {
  sys_cleanup
  ip netns del "$server_ns" 2>/dev/null || true
  ip netns del "$reader_ns" 2>/dev/null || true
}
trap cleanup_namespaces EXIT

if ! ip netns add "$server_ns" 2>/dev/null || ! ip netns add "$reader_ns" 2>/dev/null; then
  sys_log "skipped: network namespaces cannot be made here"
  exit 77
fi
ip link add "$tag-a" netns "$server_ns" type veth peer name "$tag-b" netns "$reader_ns" ||
  sys_fail "the veth pair could not be made"
ip -n "$server_ns" addr add "$net.1/24" dev "$tag-a"
ip -n "$reader_ns" addr add "$net.2/24" dev "$tag-b"
ip -n "$reader_ns" addr add "$net.3/24" dev "$tag-b"
for ns in "$server_ns" "$reader_ns"; do
  ip -n "$ns" link set lo up
done
ip -n "$server_ns" link set "$tag-a" up
ip -n "$reader_ns" link set "$tag-b" up

sys_make_temp
# Ports of the namespace's own: nothing else listens there.
port=$(( 20000 + RANDOM % 10000 ))
page=$(( port + 1 ))

# run_service SETTINGS: collector-service in the server namespace, in a folder of its own.
run_service() {
  local folder=$SYS_TEMP/service
  rm -rf "$folder"
  mkdir -p "$folder/settings"
  cp "$service" "$folder/"
  printf '%s\n' "$1" >"$folder/settings/Tarvex_Data.\$\$\$"
  ip netns exec "$server_ns" env ODBCINI="$folder/odbc.ini" HOME="$folder" \
    "$folder/collector-service" 2>"$SYS_TEMP/service.log" &
  SERVICE_PID=$!
  SYS_PIDS+=("$SERVICE_PID")
  sys_wait 20 grep -q "the day page is served" "$SYS_TEMP/service.log" ||
    sys_fail "the page was not served"
}
stop_service() {
  kill -TERM "$SERVICE_PID"
  wait "$SERVICE_PID" || sys_fail "collector-service ended with $?"
}
# status NAMESPACE SOURCE URL: the HTTP status (000 when nothing answered).
status() {
  ip netns exec "$1" curl -s -o /dev/null -w '%{http_code}' --max-time 5 --interface "$2" "$3"
}

run_service "$(printf 'SERVER_PORT=%d\r\nPAGE_PORT=%d\r\nPAGE_ADDRESS=0.0.0.0\r\nPAGE_ALLOW=%s.2/32\r\n' \
  "$port" "$page" "$net")"
grep -q "served on http://0.0.0.0:$page/ (readers: loopback and $net.2/32)" "$SYS_TEMP/service.log" ||
  sys_fail "the start line does not say where and for whom"
[ "$(status "$reader_ns" "$net.2" "http://$net.1:$page/live.json")" = 200 ] ||
  sys_fail "the allowed reader did not get the page"
for round in 1 2 3; do
  [ "$(status "$reader_ns" "$net.3" "http://$net.1:$page/live.json")" = 403 ] ||
    sys_fail "another address of the network was not refused ($round)"
done
[ "$(status "$server_ns" 127.0.0.1 "http://127.0.0.1:$page/")" = 200 ] ||
  sys_fail "loopback did not get the page"
stop_service
[ "$(grep -c "refused a reader at $net.3 " "$SYS_TEMP/service.log")" = 1 ] ||
  sys_fail "the refused address is not one line"
grep -q "refused a reader at $net.2 " "$SYS_TEMP/service.log" && sys_fail "the allowed reader was refused"

run_service "$(printf 'SERVER_PORT=%d\r\nPAGE_PORT=%d\r\n' "$port" "$page")"
grep -q "served on http://127.0.0.1:$page/ (readers: loopback only)" "$SYS_TEMP/service.log" ||
  sys_fail "the default start line is not loopback only"
[ "$(status "$reader_ns" "$net.2" "http://$net.1:$page/live.json")" = 000 ] ||
  sys_fail "the page answered another namespace without PAGE_ADDRESS"
[ "$(status "$server_ns" 127.0.0.1 "http://127.0.0.1:$page/live.json")" = 200 ] ||
  sys_fail "loopback did not get the page"
stop_service
sys_log "passed"
