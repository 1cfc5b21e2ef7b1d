#!/usr/bin/env bash
# Tests the Windows installer under Wine (in Xvfb) in throw-away prefixes, on
# 64-bit Windows and, where Wine runs 32-bit code, on 32-bit Windows. Before
# installing, each prefix gets what Windows and other programs own (thumbnail,
# preview and property handlers of .jpg and .png, another program's property
# handler of .dat) and a system PATH of 1,199 characters. Then: a silent
# install (/S) that leaves those handlers and the PATH exactly as they were,
# the registry and Program Files checked entry by entry against the
# association table, the installed thumbrix.exe, a thumbnail and a
# context-menu block through the installed registration
# (tests/windows/installed_test.cpp; on 64-bit Windows its 32-bit build too,
# which must reach the 32-bit extensions in x86), an upgrade with /ADDTOPATH
# while the thumbnail provider is loaded (replaced at the restart, exit code
# 3010; our entry added to the whole PATH), and a silent uninstall after which
# no file and no registry key or value differs from before. A folder given with
# /D= that holds other files is refused with exit code 2, changing nothing.
#
# The installer is a 32-bit program. Where this machine's Wine runs no 32-bit
# code, the same installer made as a 64-bit program is tested, without the
# extensions for 32-bit programs (/NO32BIT): those are reported as skipped.
# THUMBRIX_INSTALLER_AMD64=1 chooses that way on any machine.
# Ends with "N passed, M failed[, K skipped]"; exits non-zero on a failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
. "$root/tools/check-harness.sh"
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

if [ "$with32" = 0 ]; then
  check_skip "the installer as shipped (32-bit) and the extensions for 32-bit programs: this machine's Wine runs no 32-bit code"
fi

mkdir -p build/installer-test
prefix_tool() { python3 "$root/tests/installer/wine_prefix.py" "$@"; }
prefix_tool_path() { python3 "$root/tests/installer/wine_prefix.py" path "$1"; }
export -f prefix_tool_path
export root
settle() { wineserver -w || true; }  # every program ended, the registry saved
# Writes one registry value of the starting state; a prefix that has just
# booted may refuse a first write, so it is tried again. What still fails is
# reported by the check of the planted values, not by ending the script.
plant() {  # loader, key, reg add arguments
  local loader=$1 key=$2 attempt
  shift 2
  for attempt in 1 2 3; do
    "$loader" reg add "$key" "$@" /f >/dev/null 2>&1 && return 0
    settle
  done
  echo "=== cannot write $key in the Wine prefix" >&2
}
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
  # What Windows and another program own, and a long PATH.
  local view key name data
  while IFS=$'\t' read -r view key name data; do
    [ "$kind" = win32 ] && [ "$view" = 32 ] && continue
    if [ "$name" = @ ]; then
      plant "$wine" "$key" /ve /t REG_SZ /d "$data"
    else
      plant "$wine" "$key" /v "$name" /t REG_SZ /d "$data"
    fi
  done < <(prefix_tool seeds)
  local long_path="C:\\windows\\system32;C:\\windows;C:\\windows\\system32\\wbem" i=0
  while [ "${#long_path}" -lt 1199 ]; do long_path="$long_path;C:\\Tools\\Folder$i"; i=$((i + 1)); done
  long_path=${long_path:0:1199}
  plant "$wine" 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment' /v Path \
    /t REG_EXPAND_SZ /d "$long_path"
  settle
  check "$kind: the planted handlers and the PATH of 1,199 characters are in place" \
    bash -c '[ "$(prefix_tool_path "$1")" = "$2" ] && python3 "$3" seeded "$1" "$4"' _ "$prefix" "$long_path" \
         "$root/tests/installer/wine_prefix.py" "$expect32"
  prefix_tool snapshot "$prefix" "$prefix.before.json"

  # A chosen folder that holds something else is refused before anything changes.
  local code=0
  run "$installer" /S $options '/D=C:\windows' >/dev/null 2>&1 || code=$?
  check "$kind: a folder holding other files is refused with exit code 2 (got $code), nothing changed" \
    bash -c '[ "$1" = 2 ] && python3 "$2" same "$3.before.json" "$3"' _ "$code" \
         "$root/tests/installer/wine_prefix.py" "$prefix"

  local folder='C:\Program Files\Thumbrix'
  code=0
  run "$installer" /S $options >"$root/build/installer-test/install.log" 2>&1 || code=$?
  check "$kind: silent install ends with exit code 0 (got $code)" test "$code" = 0
  check "$kind: registry and Program Files, entry by entry" \
    prefix_tool installed "$prefix" "Program Files/Thumbrix" "$version" "$expect32"
  check "$kind: Windows' and the other program's handlers are as they were" \
    prefix_tool seeded "$prefix" "$expect32"
  check "$kind: without /ADDTOPATH the PATH is as it was" \
    bash -c '[ "$(prefix_tool_path "$1")" = "$2" ]' _ "$prefix" "$long_path"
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
  check "$kind: /ADDTOPATH appends its entry to the whole PATH" \
    bash -c '[ "$(prefix_tool_path "$1")" = "$2;C:\Program Files\Thumbrix\bin" ]' _ "$prefix" "$long_path"
  check "$kind: the handlers are still as they were after the upgrade" prefix_tool seeded "$prefix" "$expect32"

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
  check_skip "the installer on 32-bit Windows: this machine's Wine runs no 32-bit code"
fi

check_summary
