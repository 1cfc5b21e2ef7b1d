#!/usr/bin/env bash
# Installs what building and testing Thumbrix needs, with apt-get (Debian or
# Ubuntu; as root, or through sudo). Packages already installed are skipped,
# so running it again costs nothing.
#
#   tools/install-deps.sh [GROUP...]     groups: native (default), windows
set -euo pipefail

# The native build: compiler, CMake, tests, benchmarks, PNG writer, zlib, and
# python3 for the demo-design generator.
NATIVE_PACKAGES=(
  cmake make g++ pkg-config
  googletest libgtest-dev libbenchmark-dev
  libstb-dev zlib1g-dev
  python3
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then SUDO="sudo"; else
    echo "install-deps: run as root (or install sudo)" >&2
    exit 1
  fi
fi

APT_UPDATED=0

# Prints the packages of "$@" that are not installed yet.
missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

# Installs the packages of "$@" that are missing; quiet unless it fails.
apt_install() {
  local missing
  missing=$(missing_packages "$@")
  [ -n "$missing" ] || return 0
  local log
  log=$(mktemp)
  if [ "$APT_UPDATED" -eq 0 ]; then
    if ! $SUDO apt-get update -q >"$log" 2>&1; then cat "$log" >&2; rm -f "$log"; exit 1; fi
    APT_UPDATED=1
  fi
  echo "install-deps: installing" $missing
  # shellcheck disable=SC2086  # one word per package
  if ! $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
}

install_native() {
  apt_install "${NATIVE_PACKAGES[@]}"
}

# ---------------------------------------------------------------------------
# Windows group: the cross compilers and what runs the Windows tests.
# Owned by the Windows shell-extension work; extend this function (for
# example with mingw-w64, wine, wine32:i386 after
# `dpkg --add-architecture i386`, xvfb).
# ---------------------------------------------------------------------------
WINDOWS_PACKAGES=()

install_windows() {
  if [ "${#WINDOWS_PACKAGES[@]}" -gt 0 ]; then
    apt_install "${WINDOWS_PACKAGES[@]}"
  fi
}

groups=("$@")
[ "${#groups[@]}" -gt 0 ] || groups=(native)
for group in "${groups[@]}"; do
  case "$group" in
    native) install_native ;;
    windows) install_windows ;;
    *) echo "install-deps: unknown group '$group' (known: native, windows)" >&2; exit 2 ;;
  esac
done
