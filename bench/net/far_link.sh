#!/usr/bin/env bash
# Downloads over an emulated far, lossy link: Debian's nginx in a network namespace of its own,
# reached over a veth pair whose two ends delay by half the round trip each (tc netem), the
# server's end also losing packets and sending at most 50 Mbit/s; the server's congestion
# control is the system's (CUBIC by default). httpfetch over N connections against
# aria2c -x4 -s4 -k1M and curl -o, each given at most 300 s. Needs root.
#   bench/net/far_link.sh [BUILD_DIR] [ROUND_TRIP_MS] [LOSS_PERCENT] [MIB] [CONNECTIONS]
#   (defaults: build, 30, 0.1, 64, 4)
set -euo pipefail
. "$(dirname "$0")/nginx_config.sh"
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
round_trip=${2:-30} loss=${3:-0.1} mib=${4:-64} connections=${5:-4}
httpfetch=$(find "$build" -type f -name httpfetch -perm -u+x | head -n1)
nginx=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d)
chmod 755 "$work" # the workers of nginx read the files as another user
ns=far$$ client=vc$$ server=vs$$
cleanup() {
  [ -s "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null
  ip link del "$client" 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$ns"
ip link add "$client" type veth peer name "$server"
ip link set "$server" netns "$ns"
ip addr add 10.201.0.1/24 dev "$client"
ip link set "$client" up
ip netns exec "$ns" ip addr add 10.201.0.2/24 dev "$server"
ip netns exec "$ns" ip link set "$server" up
ip netns exec "$ns" ip link set lo up
half=$(awk -v r="$round_trip" 'BEGIN { print r / 2 }')
tc qdisc add dev "$client" root netem delay "${half}ms" limit 100000
ip netns exec "$ns" tc qdisc add dev "$server" root netem delay "${half}ms" loss "${loss}%" rate 50mbit limit 100000

mkdir "$work/srv" "$work/temp"
head -c "${mib}M" /dev/urandom > "$work/srv/file.bin"
write_nginx_config "$work" "  server { listen 10.201.0.2:8080; root $work/srv; }"
ip netns exec "$ns" "$nginx" -c "$work/nginx.conf" -p "$work"
url=http://10.201.0.2:8080/file.bin

# One timed download (at most 300 s) into out.bin; prints the seconds, or "over 300".
measure() {
  rm -f "$work/out.bin"
  if timeout 300 /usr/bin/time -f "%e" -o "$work/time" "$@" > /dev/null 2> "$work/err" &&
     cmp -s "$work/out.bin" "$work/srv/file.bin"; then
    cat "$work/time"
  else
    echo "over 300 (or failed)"
  fi
}
echo "${mib} MiB over ${round_trip} ms round trip, ${loss} % loss, 50 Mbit/s"
echo "  httpfetch --connections $connections: $(measure "$httpfetch" "$url" -o "$work/out.bin" --retry 5 --connections "$connections") s"
echo "  aria2c -x4 -s4 -k1M:          $(measure aria2c -q -x4 -s4 -k1M --file-allocation=none --allow-overwrite=true -d "$work" -o out.bin "$url") s"
echo "  curl -o:                      $(measure curl -sS -o "$work/out.bin" "$url") s"
