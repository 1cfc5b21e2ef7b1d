#!/usr/bin/env bash
# Installs what building and testing Thumbrix needs, with apt-get (Debian or
# Ubuntu; as root, or through sudo). Packages already installed are skipped,
# so running it again costs nothing.
#
#   tools/install-deps.sh [GROUP...]     groups: native (default), windows, fuzz, packaging
set -euo pipefail

# The native build: compiler, CMake, tests, benchmarks, PNG writer (libdeflate), zlib, the
# picture libraries (libwmf draws text with the URW fonts),
# python3 for the demo-design generator, locales (localedef makes a comma-decimal
# locale for a test), and for the Linux desktop tests the
# MIME database tools, xdg-mime (answering through gio), python3-gi with GNOME's
# thumbnail factory (which sandboxes thumbnailers with bubblewrap), tumbler
# on a private D-Bus session, KDE Frameworks 5's KIO with Qt 5 for the
# Dolphin thumbnail plugin and its test, chromium (headless), which opens
# the batch catalogue page, and nodejs, whose test runner checks the page's
# script; clang-format and clang-tidy (version 14) for the format-check and
# tidy targets; Ninja, the generator of the presets.
NATIVE_PACKAGES=(
  clang-format-14 clang-tidy-14 ninja-build
  cmake make g++ pkg-config
  googletest libgtest-dev libbenchmark-dev
  libstb-dev zlib1g-dev libdeflate-dev
  libjpeg-dev libtiff-dev libwmf-dev libemf2svg-dev libcdr-dev librevenge-dev librsvg2-dev
  fonts-urw-base35
  python3 locales
  shared-mime-info xdg-utils libglib2.0-bin python3-gi gir1.2-gnomedesktop-3.0
  bubblewrap tumbler dbus
  chromium nodejs
  libkf5kio-dev qtbase5-dev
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
# Windows group: owned by the Windows shell-extension work; extend it here.
# mingw-w64 cross compilers (posix threads, so std::mutex and std::thread
# work), widl for the type libraries, zlib for the core, Wine for both
# architectures, Xvfb for windows, inotify-tools to watch that the handlers
# create no file.
# ---------------------------------------------------------------------------
WINDOWS_PACKAGES=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64
  mingw-w64-tools libz-mingw-w64-dev wine wine64 wine32:i386 xvfb xauth cmake ninja-build
  python3 inotify-tools
)

install_windows() {
  [ -n "$(missing_packages "${WINDOWS_PACKAGES[@]}")" ] || return 0
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
    APT_UPDATED=0  # the package lists must now include i386
  fi
  apt_install "${WINDOWS_PACKAGES[@]}"
}

# Fuzz group: clang with libFuzzer and the sanitizer runtimes (tools/fuzz.sh).
FUZZ_PACKAGES=(clang libclang-rt-dev cmake make)

install_fuzz() {
  apt_install "${FUZZ_PACKAGES[@]}"
}

# Packaging group (tools/make-packages.sh, tools/test-packages.sh): the
# Windows installer's compiler, and what CPack's Debian generator runs
# (dpkg-shlibdeps for the dependencies, file to find the ELF files, fakeroot).
PACKAGING_PACKAGES=(nsis dpkg-dev fakeroot file)

install_packaging() {
  apt_install "${PACKAGING_PACKAGES[@]}"
}

groups=("$@")
[ "${#groups[@]}" -gt 0 ] || groups=(native)
for group in "${groups[@]}"; do
  case "$group" in
    native) install_native ;;
    windows) install_windows ;;
    fuzz) install_fuzz ;;
    packaging) install_packaging ;;
    *) echo "install-deps: unknown group '$group' (known: native, windows, fuzz, packaging)" >&2; exit 2 ;;
  esac
done
