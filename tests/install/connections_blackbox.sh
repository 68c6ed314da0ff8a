#!/usr/bin/env bash
# The built installer on Xvfb against the sample service that caps each connection, as many
# download servers do: a product of 12 MB sent at 3 MB/s per connection. The archive must come
# over 4 connections (the run log says so) and the install must complete.
#
# usage: connections_blackbox.sh INSTALLER PACKTOOL SHOTS
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
installer=$1 packtool=$2 shots=$3

content=$(mktemp -d /tmp/installer-connections.XXXXXX)
trap 'rm -rf "$content"' EXIT
cp -r "$root/tools/sample-service/content/." "$content/"
head -c 12000000 /dev/urandom >"$content/product/data/payload.bin"

exec bash "$root/scripts/demo.sh" --headless --no-build --clean --installer "$installer" --packtool "$packtool" \
    --shots "$shots" --content "$content" --throttle 3000 --expect-connections 4
