#!/usr/bin/env bash
# Copies of the Windows build started from one program folder under Wine: the checks of
# tests/app/single_copy_test.sh with Installer.exe started through the build's wine-run and
# pack.db written by packtool.exe. Screenshots in BUILD/single-copy-shots/.
#
# usage: scripts/windows/single_copy.sh BUILD_FOLDER
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d "$build/single-copy.XXXXXX")
trap 'rm -rf "$work"' EXIT

# packtool.exe, given its output file (the last argument) as a Windows path.
cat >"$work/packtool" <<SCRIPT
#!/usr/bin/env bash
arguments=("\$@")
arguments[-1]=\$(WINEPREFIX="$build/wine-prefix" winepath -w "\${arguments[-1]}" 2>/dev/null)
exec "$build/wine-run" "$build/tools/packtool/packtool.exe" "\${arguments[@]}"
SCRIPT
chmod +x "$work/packtool"

bash "$root/tests/app/single_copy_test.sh" "$build/src/app/Installer.exe" "$work/packtool" \
    "$build/single-copy-shots" "$build/wine-run"
