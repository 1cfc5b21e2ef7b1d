#!/usr/bin/env bash
# Installs the packages a build needs, per group: ./tools/install-deps.sh windows [more groups]
set -euo pipefail

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

have_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || return 1
  done
}

install_windows() {
  # mingw-w64 cross compilers (posix threads, so std::mutex and std::thread work),
  # widl for the type libraries, Wine for both architectures, Xvfb for windows.
  local pkgs=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64
              mingw-w64-tools wine wine64 wine32:i386 xvfb xauth cmake ninja-build python3)
  if have_packages "${pkgs[@]}"; then return 0; fi
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  as_root apt-get update -q
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -q --no-install-recommends "${pkgs[@]}"
}

[ $# -gt 0 ] || { echo "usage: $0 windows ..." >&2; exit 2; }
for group in "$@"; do
  case "$group" in
    windows) install_windows ;;
    *) echo "unknown group: $group" >&2; exit 2 ;;
  esac
done
