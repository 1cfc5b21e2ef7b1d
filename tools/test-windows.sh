#!/usr/bin/env bash
# Builds the Windows shell extensions for i686 and x86_64 with mingw-w64, checks
# that each DLL imports nothing but system DLLs, and runs the Windows test
# program under Wine (in Xvfb) for each architecture. Installs what it needs.
# Ends with "N passed, M failed" over all checks; exits non-zero on a failure.
#
# Environment: THUMBRIX_SAMPLES (sample folder, default ../shared/samples),
# THUMBRIX_WINDOWS_ARCHS (default "x86_64 i686"), THUMBRIX_REQUIRE_WIN32=1 to
# fail instead of skipping when this machine cannot run 32-bit programs.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
"$root/tools/install-deps.sh" windows

samples=$(realpath -m "${THUMBRIX_SAMPLES:-$root/../shared/samples}")
archs=${THUMBRIX_WINDOWS_ARCHS:-"x86_64 i686"}
passed=0 failed=0 skipped=0 tests_per_run=0

# DLLs every Windows has; anything else beside a DLL would have to be shipped.
system_dlls="kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll comctl32.dll ole32.dll
oleaut32.dll msvcrt.dll propsys.dll"

check_imports() {  # triple, file
  local bad=""
  local dll
  for dll in $("$1-objdump" -p "$2" | awk '/DLL Name:/ {print tolower($3)}'); do
    case " ${system_dlls//$'\n'/ } " in
      *" $dll "*) ;;
      *) bad="$bad $dll" ;;
    esac
  done
  if [ -z "$bad" ]; then
    echo "[  OK  ] imports of $(basename "$2") ($1)"
    passed=$((passed + 1))
  else
    echo "[ FAIL ] $(basename "$2") ($1) needs non-system DLLs:$bad"
    failed=$((failed + 1))
  fi
}

# The Wine loader for an architecture, when this machine can run it.
wine_loader() {
  local loader=/usr/lib/wine/wine64
  [ "$1" = i686 ] && loader=/usr/lib/wine/wine
  "$loader" --version >/dev/null 2>&1 && echo "$loader"
}

for arch in $archs; do
  preset=mingw-$arch
  triple=$arch-w64-mingw32
  echo "=== $preset: configure and build"
  cmake --preset "$preset" -DTHUMBRIX_SAMPLES="$samples" >/dev/null
  cmake --build --preset "$preset"
  bin=$root/build/$preset/bin
  for file in "$bin"/Vorlen??.dll "$bin"/thumbrix_windows_tests.exe; do
    check_imports "$triple" "$file"
  done

  if ! loader=$(wine_loader "$arch"); then
    echo "=== $preset: this machine cannot run $arch Windows programs under Wine (no 32-bit support in the kernel?)"
    if [ "${THUMBRIX_REQUIRE_WIN32:-0}" = 1 ]; then
      failed=$((failed + 1))
    else
      echo "=== $preset: Wine tests skipped"
      skipped=$((skipped + tests_per_run))
    fi
    continue
  fi

  echo "=== $preset: tests under Wine"
  export WINEPREFIX=$root/build/$preset/wineprefix
  export WINEARCH=win64
  [ "$arch" = i686 ] && WINEARCH=win32
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$loader" wineboot --init >/dev/null 2>&1 || true
    wineserver -w || true
  fi
  log=$root/build/$preset/windows-tests.log
  set +e
  THUMBRIX_SAMPLES="Z:${samples//\//\\}" timeout 600 \
    xvfb-run -a "$loader" "$bin/thumbrix_windows_tests.exe" 2>&1 | tee "$log"
  set -e
  wineserver -k >/dev/null 2>&1 || true
  summary=$(tr -d '\r' < "$log" | grep -E '^[0-9]+ passed, [0-9]+ failed(, [0-9]+ skipped)?$' |
            tail -n 1 || true)
  if [ -z "$summary" ]; then
    echo "[ FAIL ] $preset: the test program did not finish"
    failed=$((failed + 1))
    continue
  fi
  read -r run_passed _ run_failed _ run_skipped _ <<<"${summary//,/}"
  run_skipped=${run_skipped:-0}
  passed=$((passed + run_passed))
  failed=$((failed + run_failed))
  skipped=$((skipped + run_skipped))
  tests_per_run=$((run_passed + run_failed + run_skipped))
done

if [ "$skipped" -gt 0 ]; then
  echo "$passed passed, $failed failed, $skipped skipped"
else
  echo "$passed passed, $failed failed"
fi
[ "$failed" -eq 0 ]
