#!/usr/bin/env bash
# Builds what users install, into build/packages:
#   thumbrix_<version>_amd64.deb (and thumbrix-kde_... where the KDE plugin is
#   built), by CPack from the native build folder (the native preset's
#   build/native, or THUMBRIX_BUILD_DIR), into its packages/ folder;
#   thumbrix-<version>-windows.exe, the Windows installer (NSIS), from the
#   mingw-x86_64 and mingw-i686 builds.
#
#   tools/make-packages.sh [deb] [windows] [windows-amd64]     (default: deb windows)
#
# windows-amd64 makes the same installer as a 64-bit program, into
# build/installer-test (for testing it under a Wine that runs no 32-bit code).
# Installs what it needs (tools/install-deps.sh).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${THUMBRIX_JOBS:-$(nproc)}
what=("$@")
[ "${#what[@]}" -gt 0 ] || what=(deb windows)
mkdir -p build/packages

make_deb() {
  tools/install-deps.sh native packaging
  local build=${THUMBRIX_BUILD_DIR:-$root/build/native}
  [ -f "$build/CMakeCache.txt" ] || cmake --preset native -B "$build" >/dev/null
  cmake --build "$build" -j "$jobs"
  rm -f "$build"/packages/*.deb  # none left from a build that made other packages
  (cd "$build" && cpack -G DEB)
  ls -l "$build/packages"
}

build_windows() {
  tools/install-deps.sh windows packaging
  local arch
  for arch in x86_64 i686; do
    cmake --preset "mingw-$arch" >/dev/null
    cmake --build --preset "mingw-$arch" --target VorlenPS VorlenCh VorlenTh VorlenTp VorlenPv \
          VorlenPr thumbrix thumbrix_setup_scripts thumbrix_resource_files
  done
}

make_installer() {  # output file, extra makensis options...
  local out=$1
  shift
  makensis -V2 -WX -DBIN64="$root/build/mingw-x86_64/bin" -DBIN32="$root/build/mingw-i686/bin" \
           -DEXE64="$root/build/mingw-x86_64/cli/thumbrix.exe" \
           -DEXE32="$root/build/mingw-i686/cli/thumbrix.exe" -DOUTFILE="$out" \
           -DICON="$root/build/mingw-x86_64/resources/icons/thumbrix.ico" -DLICENSE="$root/LICENSE" "$@" \
           installer/thumbrix.nsi
  echo "make-packages: wrote $out"
}

windows_built=0
for item in "${what[@]}"; do
  case "$item" in
    deb) make_deb ;;
    windows|windows-amd64)
      [ "$windows_built" = 1 ] || build_windows
      windows_built=1
      version=$(sed -n 's/^!define VERSION "\(.*\)"/\1/p' build/mingw-x86_64/bin/thumbrix-version.nsh)
      if [ "$item" = windows ]; then
        make_installer "$root/build/packages/thumbrix-$version-windows.exe"
      else
        mkdir -p build/installer-test
        make_installer "$root/build/installer-test/thumbrix-$version-windows-amd64.exe" -DTARGET_AMD64
      fi
      ;;
    *) echo "make-packages: unknown item '$item' (known: deb, windows, windows-amd64)" >&2; exit 2 ;;
  esac
done
ls -l build/packages
