#!/usr/bin/env bash
# Tests the Windows installer under Wine (in Xvfb) in throw-away prefixes, on
# 64-bit Windows and, where Wine runs 32-bit code, on 32-bit Windows: a silent
# install (/S /ADDTOPATH), the registry and Program Files checked entry by
# entry against the setup tables, the installed thumbrix.exe, a thumbnail and a
# context-menu block through the installed registration
# (tests/windows/installed_test.cpp; on 64-bit Windows its 32-bit build too,
# which must reach the 32-bit extensions in x86), an upgrade while the
# thumbnail provider is loaded (replaced at the restart, exit code 3010), and a
# silent uninstall after which no file and no registry key or value differs
# from before.
#
# The installer is a 32-bit program. Where this machine's Wine runs no 32-bit
# code, the same installer made as a 64-bit program is tested, without the
# extensions for 32-bit programs (/NO32BIT): those are reported as skipped.
# THUMBRIX_INSTALLER_AMD64=1 chooses that way on any machine.
# Ends with "N passed, M failed[, K skipped]"; exits non-zero on a failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
. "$root/tools/wine-prefix.sh"
samples=$(realpath -m "${THUMBRIX_SAMPLES:-$root/../shared/samples}")

wine32_works=0
if [ "${THUMBRIX_INSTALLER_AMD64:-0}" != 1 ] && /usr/lib/wine/wine --version >/dev/null 2>&1; then
  wine32_works=1
fi
if [ "$wine32_works" = 1 ]; then
  tools/make-packages.sh windows
else
  tools/make-packages.sh windows windows-amd64
fi
test_archs="x86_64"
[ "$wine32_works" = 1 ] && test_archs="x86_64 i686"
for arch in $test_archs; do
  cmake --preset "mingw-$arch" -DTHUMBRIX_SAMPLES="$samples" >/dev/null
  cmake --build --preset "mingw-$arch" --target thumbrix_installed_tests
done
bin=$root/build/mingw-x86_64/bin
version=$(sed -n 's/^!define VERSION "\(.*\)"/\1/p' "$bin/thumbrix-version.nsh")
if [ "$wine32_works" = 1 ]; then
  installer=$root/build/packages/thumbrix-$version-windows.exe
  with32=1 options=""
else
  installer=$root/build/installer-test/thumbrix-$version-windows-amd64.exe
  with32=0 options="/NO32BIT"
fi

passed=0 failed=0 skipped=0
check() {  # description, command...
  local what=$1
  shift
  if "$@"; then
    echo "[  OK  ] $what"
    passed=$((passed + 1))
  else
    echo "[ FAIL ] $what"
    failed=$((failed + 1))
  fi
}
if [ "$with32" = 0 ]; then
  echo "[ SKIP ] the installer as shipped (32-bit) and the extensions for 32-bit programs: this machine's Wine runs no 32-bit code"
  skipped=$((skipped + 1))
fi

mkdir -p build/installer-test
prefix_tool() { python3 "$root/tests/installer/wine_prefix.py" "$@"; }
settle() { wineserver -w || true; }  # every program ended, the registry saved
run() {  # Windows program and arguments; its exit code
  set +e
  xvfb-run -a "$wine" "$@"
  local code=$?
  set -e
  settle
  return $code
}
prefix=""
trap 'wineserver -k >/dev/null 2>&1 || true; [ -z "$prefix" ] || rm -rf "$prefix" "$prefix.before.json"' EXIT

# One Windows in a fresh prefix: win64 (the installer's 64-bit Windows branch,
# with the 32-bit extensions where $with32 is 1) or win32 (its 32-bit Windows
# branch: the i686 extensions in the installation folder itself).
test_windows() {  # win64 | win32
  local kind=$1 expect32=$with32 test_bin=$bin programs=$test_archs
  echo "=== installer on $kind Windows"
  prefix=$(mktemp -d "$root/build/installer-test/prefix.XXXXXX")
  export WINEPREFIX=$prefix WINEARCH=$kind WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wine=/usr/lib/wine/wine64
  if [ "$kind" = win32 ]; then
    wine=/usr/lib/wine/wine expect32=0 test_bin=$root/build/mingw-i686/bin programs=i686
  fi
  init_wine_prefix "$wine" || true  # the checks below then report the failure
  settle
  prefix_tool snapshot "$prefix" "$prefix.before.json"

  local folder='C:\Program Files\Thumbrix' code=0
  run "$installer" /S /ADDTOPATH $options >"$root/build/installer-test/install.log" 2>&1 || code=$?
  check "$kind: silent install ends with exit code 0 (got $code)" test "$code" = 0
  check "$kind: registry and Program Files, entry by entry" \
    prefix_tool installed "$prefix" "$bin/vorlen-associations.reg" "Program Files/Thumbrix" \
                "$version" "$expect32"
  local said
  said=$(run "$folder\\bin\\thumbrix.exe" --version 2>/dev/null | tr -d '\r' || true)
  check "$kind: the installed thumbrix.exe says thumbrix $version (got $said)" \
    test "$said" = "thumbrix $version"

  export THUMBRIX_INSTALL_DIR=$folder THUMBRIX_EXPECT_32BIT=$expect32
  export THUMBRIX_SAMPLES="Z:${samples//\//\\}"
  local arch log summary run_passed run_failed
  for arch in $programs; do
    log=$root/build/installer-test/installed-tests-$kind-$arch.log
    run "$root/build/mingw-$arch/bin/thumbrix_installed_tests.exe" 2>&1 | tr -d '\r' | tee "$log" || true
    summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$log" | tail -n 1 || true)
    read -r run_passed _ run_failed _ _ <<<"${summary//,/} 0 x 0 x"
    check "$kind: installed-registration tests ($arch program): ${summary:-did not finish}" \
      test -n "$summary" -a "$run_failed" = 0 -a "$run_passed" -ge 4
  done

  # An upgrade while a program holds the thumbnail provider: the installer
  # replaces it at the next restart and says so with exit code 3010.
  local hold_file=$prefix/drive_c/release-hold holder
  THUMBRIX_HOLD_UNTIL='C:\release-hold' xvfb-run -a "$wine" "$test_bin/thumbrix_installed_tests.exe" \
    Hold >"$root/build/installer-test/hold.log" 2>&1 &
  holder=$!
  for _ in $(seq 1 300); do grep -q '^holding' "$root/build/installer-test/hold.log" && break; sleep 0.2; done
  set +e
  xvfb-run -a "$wine" "$installer" /S /ADDTOPATH $options
  code=$?
  set -e
  touch "$hold_file"
  wait "$holder" || true
  rm -f "$hold_file"
  settle
  # Windows' exit code 3010 reaches a Linux shell as its low byte.
  check "$kind: upgrade while the provider is loaded ends with exit code 3010 (got $code, 3010 mod 256 = 194)" \
    test "$code" = $((3010 % 256))
  local pending installed_dll="$prefix/drive_c/Program Files/Thumbrix/VorlenTp.dll"
  pending=$(prefix_tool pending "$prefix" | tr -d '\0' | tr 'A-Z' 'a-z')
  check "$kind: the provider waits to be replaced at the restart" \
    bash -c 'grep -q "thumbrix\\\\vorlentp.dll.new" <<<"$1" && [ -e "$2.new" ]' _ "$pending" \
         "$installed_dll"
  "$wine" wineboot --restart >/dev/null 2>&1 || true
  settle
  check "$kind: after the restart the new provider is in place" \
    bash -c 'cmp -s "$1" "$2" && [ ! -e "$1.new" ]' _ "$installed_dll" "$test_bin/VorlenTp.dll"

  # Apps & features' quiet uninstall; the uninstaller's own copy in the
  # temporary folder goes at the restart.
  run "$folder\\uninstall.exe" /S || true
  "$wine" wineboot --restart >/dev/null 2>&1 || true
  settle
  check "$kind: silent uninstall leaves no file, key or value behind" \
    prefix_tool same "$prefix.before.json" "$prefix"
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix" "$prefix.before.json"
  prefix=""
}

test_windows win64
if [ "$wine32_works" = 1 ]; then
  test_windows win32
else
  echo "[ SKIP ] the installer on 32-bit Windows: this machine's Wine runs no 32-bit code"
  skipped=$((skipped + 1))
fi

if [ "$skipped" -gt 0 ]; then
  echo "$passed passed, $failed failed, $skipped skipped"
else
  echo "$passed passed, $failed failed"
fi
[ "$failed" -eq 0 ]
