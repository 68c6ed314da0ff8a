#!/usr/bin/env bash
# Downloads from Debian's nginx on loopback (started here with a configuration of its own in a
# temporary folder) with httpfetch over several connections, curl -o and aria2c, in one run:
#   (a) 64 MiB from a location with limit_rate 4m: httpfetch --connections N against
#       aria2c -x4 -s4 -k1M (and one connection, curl, for reference);
#   (b) 1 GiB without a limit: httpfetch --connections N against curl -o, with peak memory;
#   (c) 16 MiB from a location with limit_conn 1 per address (and limit_rate 4m): completes.
# Prints wall time and peak memory of each, and the ratios.
#   bench/net/nginx.sh [BUILD_DIR] [CONNECTIONS]     (defaults: build, 4)
set -euo pipefail
. "$(dirname "$0")/nginx_config.sh"
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
connections=${2:-4}
cmake --build "$build" --target httpfetch -j2 >/dev/null
httpfetch=$(find "$build" -type f -name httpfetch -perm -u+x | head -n1)
for tool in nginx curl aria2c; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "needs $tool (apt-get install nginx curl aria2)" >&2; exit 1; }
done
nginx=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d)
cleanup() {
  [ -s "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

chmod 755 "$work" # the workers of nginx read the files as another user
mkdir "$work/srv" "$work/temp"
head -c 64M /dev/urandom > "$work/srv/64m.bin"
head -c 16M /dev/urandom > "$work/srv/16m.bin"
head -c 1G /dev/urandom > "$work/srv/1g.bin"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
write_nginx_config "$work" "  limit_conn_zone \$binary_remote_addr zone=peraddress:1m;
  server {
    listen 127.0.0.1:$port;
    root $work/srv;
    location /limited/ { alias $work/srv/; limit_rate 4m; }
    location /oneconn/ { alias $work/srv/; limit_rate 4m; limit_conn peraddress 1; }
  }"
"$nginx" -c "$work/nginx.conf" -p "$work"
base="http://127.0.0.1:$port"

# One timed download into out.bin, compared with the served file; prints "seconds peak-KiB".
measure() {
  local served=$1; shift
  rm -f "$work/out.bin"
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" > /dev/null 2> "$work/err" || { cat "$work/err" >&2; exit 1; }
  cmp -s "$work/out.bin" "$work/srv/$served" || { echo "download differs: $*" >&2; cat "$work/err" >&2; exit 1; }
  cat "$work/time"
}
ours() { measure "$1" "$httpfetch" "$base$2" -o "$work/out.bin" --retry 5 --connections "${3:-$connections}"; }
aria() { measure "$1" aria2c -q -x4 -s4 -k1M --file-allocation=none --allow-overwrite=true -d "$work" -o out.bin "$base$2"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "(a) 64 MiB, limit_rate 4m"
read -r a_ours a_ours_m < <(ours 64m.bin /limited/64m.bin)
read -r a_aria _ < <(aria 64m.bin /limited/64m.bin)
read -r a_one _ < <(ours 64m.bin /limited/64m.bin 1)
read -r a_curl _ < <(measure 64m.bin curl -sS -o "$work/out.bin" "$base/limited/64m.bin")
echo "  httpfetch --connections $connections: ${a_ours}s (peak ${a_ours_m} KiB)"
echo "  aria2c -x4 -s4 -k1M:          ${a_aria}s"
echo "  httpfetch --connections 1:    ${a_one}s"
echo "  curl -o:                      ${a_curl}s"
echo "  ratio httpfetch/aria2c: $(ratio "$a_ours" "$a_aria")"

echo "(b) 1 GiB, no limit"
read -r b_ours b_ours_m < <(ours 1g.bin /1g.bin)
read -r b_curl b_curl_m < <(measure 1g.bin curl -sS -o "$work/out.bin" "$base/1g.bin")
echo "  httpfetch --connections $connections: ${b_ours}s (peak ${b_ours_m} KiB)"
echo "  curl -o:                      ${b_curl}s (peak ${b_curl_m} KiB)"
echo "  ratio httpfetch/curl: $(ratio "$b_ours" "$b_curl")"

echo "(c) 16 MiB, limit_conn 1 per address, limit_rate 4m"
read -r c_ours c_ours_m < <(ours 16m.bin /oneconn/16m.bin)
echo "  httpfetch --connections $connections: completed in ${c_ours}s (peak ${c_ours_m} KiB)"
