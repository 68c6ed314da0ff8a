#!/usr/bin/env bash
# Opens the program under Wine at 144 and 192 DPI (the prefix's LogPixels) on a screen large
# enough for it, and checks that the window is 965 × 612 logical pixels scaled by 1.5 and 2 and
# centred, with the banner drawn over its top. Screenshots: SHOTS/dpi-144.png, SHOTS/dpi-192.png
# (look at them: text drawn at the larger size stays sharp, a stretched bitmap would not).
# The program's package must reach a running service, as scripts/windows/blackbox.sh sets up.
#
# usage: scripts/windows/dpi.sh BUILD_FOLDER PROGRAM.exe SHOTS
set -uo pipefail
build=$1 program=$2 shots=$3
screen_width=2560 screen_height=1600
failures=0
pass() { echo "  ok: $*"; }
fail() { echo "  FAILED: $*"; failures=$((failures + 1)); }

set_log_pixels() {
  "$build/wine-run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  WINEPREFIX="$build/wine-prefix" wineserver -w
}

display=$(for n in $(seq 200 299); do [ -e "/tmp/.X$n-lock" ] || { echo $n; break; }; done)
Xvfb ":$display" -screen 0 ${screen_width}x${screen_height}x24 -noreset >/dev/null 2>&1 &
xvfb=$!
installer=""
finish() {
  [ -n "$installer" ] && kill "$installer" 2>/dev/null
  WINEPREFIX="$build/wine-prefix" wineserver -k 2>/dev/null
  set_log_pixels 96
  kill "$xvfb" 2>/dev/null
}
trap finish EXIT
export DISPLAY=":$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
WINEPREFIX="$build/wine-prefix" wineserver -k 2>/dev/null

for dpi in 144 192; do
  set_log_pixels "$dpi"
  folder=$build/blackbox/dpi-$dpi
  rm -rf "$folder"
  mkdir -p "$folder"
  cp "$program" "$folder/"
  (cd "$folder" && exec "$build/wine-run" "$(basename "$program")") >"$folder/wine.log" 2>&1 &
  installer=$!
  # By its title: after Wine's server has been restarted the window may carry another process id.
  window=$(timeout 60 xdotool search --sync --onlyvisible --name '^软件在线安装$' 2>/dev/null | head -1)
  if [ -z "$window" ]; then
    fail "$dpi DPI: no window within 60 s"
    continue
  fi
  sleep 3 # the banner's download and the first paint
  import -window root "$shots/dpi-$dpi-screen.png"
  import -window "$window" "$shots/dpi-$dpi.png"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  client_width=$(( (965 * dpi + 48) / 96 )) client_height=$(( 612 * dpi / 96 ))
  if [ "$WIDTH" -eq "$client_width" ] && [ "$HEIGHT" -eq "$client_height" ]; then
    pass "$dpi DPI: the window is ${WIDTH}x${HEIGHT} for a ${client_width}x${client_height} client area"
  else
    fail "$dpi DPI: the window is ${WIDTH}x${HEIGHT}; its client area should be ${client_width}x${client_height}"
  fi
  # X shows the client area; Windows centres the whole window, whose caption bar (about 31
  # logical pixels with the border) lies above it, so the client area sits half of that lower.
  centre_x=$(( (screen_width - WIDTH) / 2 )) centre_y=$(( (screen_height - HEIGHT) / 2 ))
  caption=$(( 31 * dpi / 96 ))
  if [ $((X - centre_x)) -ge -2 ] && [ $((X - centre_x)) -le 2 ] &&
     [ "$Y" -ge "$centre_y" ] && [ "$Y" -le $((centre_y + caption)) ]; then
    pass "$dpi DPI: centred, its client area at ${X},${Y} (${centre_x},${centre_y} without the caption bar)"
  else
    fail "$dpi DPI: its client area at ${X},${Y}; centred it would be at ${centre_x} and ${centre_y} to $((centre_y + caption))"
  fi
  # The banner over the top of the client area: the sample picture's many colours, not a
  # plain background, from left to right.
  colours=$(convert "$shots/dpi-$dpi.png" -crop "$((WIDTH - 20))x$((client_height * 477 / 612 - 20))+10+$((HEIGHT - client_height + 10))" \
    +repage -format '%k' info:)
  if [ "$colours" -gt 100 ]; then
    pass "$dpi DPI: the banner fills its area ($colours colours; $shots/dpi-$dpi.png)"
  else
    fail "$dpi DPI: the banner's area holds $colours colours ($shots/dpi-$dpi.png)"
  fi
  kill "$installer" 2>/dev/null
  wait "$installer" 2>/dev/null
  installer=""
  WINEPREFIX="$build/wine-prefix" wineserver -k 2>/dev/null
done

[ "$failures" -eq 0 ]
