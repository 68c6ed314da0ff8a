# Sourced by the Windows build scripts: what the cross-build and the tests under Wine need,
# all from Debian's packages.

windows_packages=(
  g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
  # LLD links the Windows programs (see install_mingw_lld); clang compiles Qt (see qt.sh)
  lld clang
  cmake ninja-build make autoconf automake libtool pkg-config dpkg-dev python3 zip
  # The host's versions of these name the sources cross-built for Windows.
  libgtest-dev libdeflate-dev libsodium-dev qt6-image-formats-plugins
  # Debian's moc, rcc and uic serve the Windows build; its Qt must be the same version.
  qt6-base-dev qt6-base-dev-tools
  wine wine64 locales xvfb xauth xdotool x11-utils imagemagick fonts-noto-cjk
  # the black-box install signs the program as a publisher would
  openssl osslsigncode
)

install_windows_packages() {
  local missing=() p
  for p in "${windows_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    apt-get -o DPkg::Lock::Timeout=600 update -q
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q "${missing[@]}"
  fi
  install_mingw_lld
}

# The Windows programs are linked with LLD (see CMakeLists.txt). Debian's MinGW GCC, built with
# a fixed linker path, takes -fuse-ld=lld only from a file named after that path with ".lld" added.
install_mingw_lld() {
  local name
  name=$(x86_64-w64-mingw32-g++-posix -print-prog-name=ld).lld
  [ "$(readlink "$name")" = /usr/bin/ld.lld ] || ln -sfn /usr/bin/ld.lld "$name"
}
