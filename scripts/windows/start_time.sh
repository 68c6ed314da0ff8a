#!/usr/bin/env bash
# How long a Windows program of the build takes under Wine from its start to its window shown:
# RUNS starts (default 5) after one that warms Wine's and the disk's caches, each printed, then
# their median. Wine's server stays up between the starts, as on a running desktop. Needs DISPLAY.
#
# usage: scripts/windows/start_time.sh BUILD_FOLDER PROGRAM.exe [RUNS]
#   PROGRAM.exe runs in its own folder, so a pack.db there or a package inside it is read.
set -euo pipefail
build=$(cd "$1" && pwd)
program=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
runs=${3:-5}
export WINEPREFIX="$build/wine-prefix"
wineserver -p 60 || true # one that is running already serves as well

once() {
  local started=$EPOCHREALTIME pid window took tries
  (cd "$(dirname "$program")" && exec "$build/wine-run" "$(basename "$program")") >/dev/null 2>&1 &
  pid=$!
  # Looked for every 20 ms: xdotool's own --sync looks only every half second.
  for ((tries = 0; tries < 3000; tries++)); do
    window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    sleep 0.02
  done
  took=$(echo "$started $EPOCHREALTIME" | awk '{ printf "%.3f", $2 - $1 }')
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  # The Windows process itself, should the kill have reached only Wine's loader.
  sleep 0.5
  [ -n "$window" ] || { echo "no window within 60 s" >&2; return 1; }
  echo "$took"
}

once >/dev/null
times=()
for ((i = 1; i <= runs; i++)); do
  times+=("$(once)")
  echo "start $i: ${times[-1]} s"
done
printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { printf "median of %d: %s s\n", NR, t[int((NR + 1) / 2)] }'
