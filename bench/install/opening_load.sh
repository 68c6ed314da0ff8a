#!/usr/bin/env bash
# How long the window takes to list the versions when the service is far: the sample service
# answers every request DELAY ms late (default 300), and each of ROUNDS starts (default 5) is
# timed from the run log's "started" line to its "versions listed" line. Prints each time and
# the median.
#
# Usage: bench/install/opening_load.sh [BUILD_DIR]   (default: build beside this script's tree)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
rounds=${ROUNDS:-5} delay=${DELAY:-300}
work=$(mktemp -d /tmp/opening-load.XXXXXX)
finish() {
    kill "${service:-}" "${installer:-}" 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT

. "$here/../../tools/sample-service/start.sh"
start_sample_service "$work" --quiet --delay "$delay"
app="$work/program"
mkdir -p "$app"
cp "$build/src/app/Installer" "$app/"
"$build/tools/packtool/packtool" write --pid sample-product --launcher setup.sh --banner "${base}banner" \
    --ad "${base}ad" --notice "${base}notice" --versions "${base}versions" -o "$app/pack.db"

millis() { # the stamp of the first log line holding $1, in ms since midnight
    grep -m1 -- "$1" "$app/download/installer.log" |
        awk '{split($2, t, "[:.]"); print ((t[1] * 60 + t[2]) * 60 + t[3]) * 1000 + t[4]}'
}
times=()
for round in $(seq "$rounds"); do
    rm -rf "$app/download"
    (cd "$app" && QT_QPA_PLATFORM=offscreen exec ./Installer) >/dev/null 2>&1 &
    installer=$!
    for _ in $(seq 200); do
        grep -qs "versions listed" "$app/download/installer.log" && break
        sleep 0.05
    done
    kill "$installer" 2>/dev/null || true
    wait "$installer" 2>/dev/null || true
    took=$(($(millis "versions listed") - $(millis " started")))
    echo "round $round: versions listed $took ms after the start"
    times+=("$took")
done
printf '%s\n' "${times[@]}" | sort -n | awk '{v[NR] = $1} END {print "median: " v[int((NR + 1) / 2)] " ms"}'
