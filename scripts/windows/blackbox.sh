#!/usr/bin/env bash
# One install with the Windows build under Wine, driven like a user would, with the program as a
# publisher ships it: the package written into a copy of Installer.exe by packtool.exe, the copy
# signed with a code-signing certificate made here (osslsigncode, as packtool sign-exe does), and
# that one file alone in an otherwise empty folder. The sample service (on the host, loopback)
# serves a product whose setup program is the Windows setup.exe, which asks for administrator
# rights; tests/install/drive_installer.sh chooses the first version, installs it and closes the
# window. Then the same file is opened at 144 and 192 DPI (scripts/windows/dpi.sh).
# Needs DISPLAY and the build's wine-run (scripts/test-windows.sh sets both up).
#
# usage: scripts/windows/blackbox.sh BUILD_FOLDER
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
shots=$build/blackbox-shots
work=$build/blackbox
rm -rf "$work" "$shots"
mkdir -p "$work" "$shots"
windows_path() { WINEPREFIX="$build/wine-prefix" winepath -w "$1" 2>/dev/null; }

# The sample product with the Windows setup program in place of the shell script.
content=$work/content
cp -r "$root/tools/sample-service/content" "$content"
rm "$content/product/setup.sh"
cp "$build/tools/sample-service/windows-setup/setup.exe" "$content/product/"
sed -i 's/"launcher": "setup.sh"/"launcher": "setup.exe"/' "$content/service.json"

. "$root/tools/sample-service/start.sh"
start_sample_service "$work" --content "$content"
trap 'kill "$service" 2>/dev/null || true' EXIT
echo "   sample service: $base"

"$build/wine-run" "$build/tools/packtool/packtool.exe" write --pid sample-product --launcher setup.exe \
    --banner "${base}banner" --ad "${base}ad" --notice "${base}notice" --versions "${base}versions" \
    --into "$(windows_path "$build/dist-windows/Installer.exe")" -o "$(windows_path "$work/packed.exe")"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
    -subj "/CN=Sample Publisher" -addext extendedKeyUsage=codeSigning \
    -addext keyUsage=digitalSignature 2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/cert.p12" -passout pass:sample
program_name=示例软件安装.exe
app=$work/program
mkdir -p "$app"
osslsigncode sign -pkcs12 "$work/cert.p12" -pass sample -h sha256 -in "$work/packed.exe" \
    -out "$app/$program_name" >/dev/null
osslsigncode verify -CAfile "$work/cert.pem" -in "$app/$program_name" >"$build/blackbox-verify.txt" 2>&1
echo "   signed: $(grep -E '^Signature verification' "$build/blackbox-verify.txt") (osslsigncode verify: $build/blackbox-verify.txt)"
echo "   the package inside, as packtool.exe reads it back:"
"$build/wine-run" "$build/tools/packtool/packtool.exe" show "$(windows_path "$app/$program_name")" | sed 's/^/     /'
echo "   in the program folder: $(ls -A "$app")"

query="${base}versions?pid=sample-product&fee=1"
version_id=$(curl -s --max-time 10 "$query&act=list" | iconv -f GBK -t UTF-8 | tr '|' '\n' | sed -n 1p | cut -d'`' -f1)
archive=$(curl -s --max-time 10 "$query&act=down&vid=$version_id" | sed 's|.*/||')

# The driver starts the installer through this, in the program folder.
launch=$work/launch-installer
printf '#!/bin/sh\nexec "%s" "%s"\n' "$build/wine-run" "$program_name" >"$launch"
chmod +x "$launch"

status=0
INSTALLER_LAUNCH=$launch timeout 240 "$root/tests/install/drive_installer.sh" "$app" "$shots" 1 "${archive%.*}" "$archive" || status=$?
marker=$(find "$app/download" -name setup-ran.txt 2>/dev/null | head -1)
[ -n "$marker" ] && echo "   marker: $marker: $(tr -d '\r' <"$marker" | tr '\n' ';')"
echo "   run log: $(grep -E 'setup program' "$app/download/installer.log" | tr '\n' ';')"
echo "   screenshots: $shots"

"$root/scripts/windows/dpi.sh" "$build" "$app/$program_name" "$shots" || status=1
exit $status
