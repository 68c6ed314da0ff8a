# Sourced by scripts/build-windows.sh: the program as users get it, one file.

# The DLLs a Windows program imports that are not the system's own, found in the given folders.
foreign_dlls() {
  local file=$1 name dir
  for name in $(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p'); do
    for dir in "${@:2}"; do
      if [ -f "$dir/$name" ]; then
        echo "$name"
        break
      fi
    done
  done
}

# BUILD/dist-windows/Installer.exe, stripped, and the licence texts of what is linked into it.
# The folders after the first three hold the other libraries it was linked with.
make_dist() {
  local build=$1 qt=$2 repo=$3
  local libraries=("${@:4}")
  local dist=$build/dist-windows
  rm -rf "$dist"
  mkdir -p "$dist"
  x86_64-w64-mingw32-strip --strip-all -o "$dist/Installer.exe" "$build/src/app/Installer.exe"
  local foreign
  foreign=$(foreign_dlls "$dist/Installer.exe" "$qt/bin" "$(mingw_runtime_folder)" /usr/x86_64-w64-mingw32/lib)
  if [ -n "$foreign" ]; then
    echo "Installer.exe needs DLLs that users do not have: $foreign" >&2
    return 1
  fi
  cp -r "$repo/LICENSES" "$dist/"
  echo "== $dist/Installer.exe: $(stat -c %s "$dist/Installer.exe") bytes, made of:"
  python3 "$repo/scripts/windows/size_map.py" "$build/src/app/Installer.map" 15 \
    "$build/src" "$qt" "${libraries[@]}" "$(mingw_runtime_folder)" /usr/x86_64-w64-mingw32/lib | sed 's/^/   /'
}
