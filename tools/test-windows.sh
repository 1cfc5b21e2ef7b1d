#!/usr/bin/env bash
# Builds the Windows shell extensions for i686 and x86_64 with mingw-w64, checks
# that each DLL imports nothing but system DLLs, and runs the Windows test
# program under Wine (in Xvfb) for each architecture. Installs what it needs.
# Ends with "N passed, M failed" over all checks; exits non-zero on a failure.
#
#
#   tools/test-windows.sh [all|checks|wine]   checks: only the DLLs' imports and
#                                             calling conventions; wine: only the
#                                             tests under Wine (default: both)
#
# Environment: THUMBRIX_SAMPLES (sample folder, default ../shared/samples),
# THUMBRIX_WINDOWS_ARCHS (default "x86_64 i686"), THUMBRIX_REQUIRE_WIN32=1 to
# fail instead of skipping when this machine cannot run 32-bit programs,
# THUMBRIX_WINDOWS_BUILT=1 to test the builds as they are (as CTest does)
# instead of configuring and building them first. When every test was skipped
# it exits with 77.
set -euo pipefail
part=${1:-all}
case "$part" in
  all|checks|wine) ;;
  *) echo "test-windows: unknown part '$part' (all, checks, wine)" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
. "$root/tools/wine-prefix.sh"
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

# 32-bit Windows has two calling conventions: what Windows calls (the four
# exports, DllMain, window and dialog procedures, property-page callbacks, COM
# methods) must be __stdcall, where the callee removes its arguments from the
# stack. The compiler refuses a COM method override of the wrong convention,
# but not an export (exports.def names them undecorated and the linker takes a
# cdecl function as well) nor a procedure handed over through a cast. The
# objects show it: a stdcall symbol ends in "@<bytes of arguments>". The DLL's
# export table must hold the names undecorated, or GetProcAddress misses them.
check_stdcall() {  # build folder
  local objects symbols bad="" expected dll
  objects=$(find "$1/shellext" -name '*.obj')
  # Parts split off by the optimiser (".cold") keep their function's decoration.
  symbols=$(i686-w64-mingw32-nm --defined-only $objects | awk '$2 == "T" || $2 == "t" {print $3}' |
            sed -E 's/(@[0-9]+)\..*$/\1/' | sort -u)
  for expected in _DllGetClassObject@12 _DllCanUnloadNow@0 _DllRegisterServer@0 \
                  _DllUnregisterServer@0 _DllMain@12; do
    grep -qx -- "$expected" <<<"$symbols" || bad="$bad $expected"
  done
  # Window and dialog procedures (…Proc: four arguments) and property-page
  # callbacks (…Callback: three).
  local procedures
  procedures=$(grep -E 'Proc([A-Z@]|$)' <<<"$symbols" | grep -vE '@16$' || true)
  [ -n "$procedures" ] && bad="$bad $(echo $procedures)"
  local callbacks
  callbacks=$(grep -E 'PageCallback' <<<"$symbols" | grep -vE '@12$' || true)
  [ -n "$callbacks" ] && bad="$bad $(echo $callbacks)"
  [ "$(grep -cE 'Proc([A-Z@]|$)' <<<"$symbols")" -gt 0 ] || bad="$bad (no window procedure found)"
  for dll in "$1"/bin/Vorlen??.dll; do
    local exports
    exports=$(i686-w64-mingw32-objdump -p "$dll" |
              awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && NF == 0 {on=0} on {print $NF}' |
              sort | tr '\n' ' ')
    [ "$exports" = "DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer " ] ||
      bad="$bad $(basename "$dll"):[$exports]"
  done
  if [ -z "$bad" ]; then
    echo "[  OK  ] stdcall exports, procedures and callbacks (i686)"
    passed=$((passed + 1))
  else
    echo "[ FAIL ] not stdcall or not exported as Windows expects (i686):$bad"
    failed=$((failed + 1))
  fi
}

# The tests that run each handler over every sample, run again while
# inotifywait watches the whole Wine prefix and the program's folder: a
# handler may create no file anywhere, not even for a moment (the hosts that
# Windows runs them in have no writable folder). The program waits at its
# start and its end (THUMBRIX_TEST_HANDSHAKE), so the watch covers exactly the
# tests. With THUMBRIX_NO_TEMP_FOLDER=1 the program names a missing folder as
# TEMP and TMP for itself.
watched_tests=(OfEverySample)
# Runs "$@" with the folder $0 read-only, and refuses to run it when the folder
# can still be written. File modes do not stop root: for root the folder is
# bound read-only in a mount namespace of the command's own.
read_only_script='if [ "$(id -u)" -eq 0 ]; then
  mount --bind "$0" "$0" && mount -o remount,ro,bind "$0" || exit 1
fi
if touch "$0/.writable" 2>/dev/null; then rm -f "$0/.writable"; echo "$0 is still writable" >&2; exit 1; fi
exec "$@"'
run_watched() {  # loader, program folder, label, read-only (0/1), [environment assignments...]
  local loader=$1 folder=$2 label=$3 read_only=$4
  shift 4
  local wrapper=()
  if [ "$read_only" = 1 ]; then
    chmod -R a-w "$folder"
    wrapper=(sh -c "$read_only_script" "$folder")
    [ "$(id -u)" -eq 0 ] && wrapper=(unshare --mount "${wrapper[@]}")
  fi
  local log=$root/build/$preset/watched-$label.log events=$root/build/$preset/watched-$label.events
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  "${wrapper[@]}" env "$@" THUMBRIX_TEST_HANDSHAKE=1 THUMBRIX_SAMPLES="Z:${samples//\//\\}" \
    xvfb-run -a "$loader" "$folder/thumbrix_windows_tests.exe" "${watched_tests[@]}" \
    <"$fifo" >"$log" 2>&1 &
  local program=$!
  local feed
  exec {feed}>"$fifo"
  rm -f "$fifo"
  wait_for_line() {  # text
    local waited=0
    until tr -d '\r' <"$log" | grep -xF -- "$1" >/dev/null; do
      kill -0 "$program" 2>/dev/null || return 1
      [ $((waited += 1)) -le 900 ] || return 1
      sleep 1
    done
  }
  local result=0 watcher=""
  if wait_for_line "[ WAIT ] ready"; then
    inotifywait -m -r -e create -e moved_to --format '%w%f' "$WINEPREFIX" "$folder" \
      >"$events" 2>"$events.err" &
    watcher=$!
    until grep -q "Watches established" "$events.err" 2>/dev/null; do
      kill -0 "$watcher" 2>/dev/null || break
      sleep 0.2
    done
    echo go >&"$feed"
    wait_for_line "[ WAIT ] done" || result=1
    kill "$watcher" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
  else
    result=1
  fi
  echo end >&"$feed" 2>/dev/null || true
  exec {feed}>&-
  wait "$program" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
  [ "$read_only" = 1 ] && chmod -R u+w "$folder"
  local summary created
  summary=$(tr -d '\r' <"$log" | grep -E '^[0-9]+ passed, [0-9]+ failed' | tail -n 1 || true)
  # wineserver saves the registry hives in the prefix's top folder (by way of
  # a reg*.tmp file) 30 seconds after any process changed the registry, Wine's
  # own start included: those files are Wine's, not a handler's.
  created=$(awk -v top="$WINEPREFIX/" 'index($0, top) == 1 &&
              substr($0, length(top) + 1) ~ /^((system|user|userdef)\.reg|reg[0-9a-f]+\.tmp)$/ {next}
              {print}' "$events" 2>/dev/null)
  if [ -z "$watcher" ] || ! grep -q "Watches established" "$events.err" 2>/dev/null; then
    echo "[ FAIL ] $preset $label: the watch did not start"; cat "$events.err" 2>/dev/null
    result=1
  elif [ -n "$created" ]; then
    echo "[ FAIL ] $preset $label: $(wc -l <<<"$created") files created while the handlers previewed:"
    sed 's/^/    /' <<<"$created" | head -n 20
    result=1
  fi
  if [ "$result" -eq 0 ] && [[ "$summary" =~ ^[0-9]+\ passed,\ 0\ failed ]]; then
    echo "[  OK  ] $preset $label: ${watched_tests[*]} ($summary) created no file"
    passed=$((passed + 1))
  else
    [ "$result" -eq 0 ] && echo "[ FAIL ] $preset $label: ${summary:-the test program did not finish} (see $log)"
    tr -d '\r' <"$log" | grep -E '^\[ FAIL \]|^    ' | head -n 20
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
  if [ "${THUMBRIX_WINDOWS_BUILT:-0}" != 1 ]; then
    echo "=== $preset: configure and build"
    cmake --preset "$preset" -DTHUMBRIX_SAMPLES="$samples" >/dev/null
    cmake --build --preset "$preset"
  fi
  bin=$root/build/$preset/bin
  if [ "$part" != wine ]; then
    for file in "$bin"/Vorlen??.dll "$bin"/thumbrix_windows_tests.exe; do
      check_imports "$triple" "$file"
    done
    if [ "$arch" = i686 ]; then check_stdcall "$root/build/$preset"; fi
  fi
  [ "$part" != checks ] || continue

  if ! loader=$(wine_loader "$arch"); then
    echo "=== $preset: this machine cannot run $arch Windows programs under Wine (no 32-bit support in the kernel?)"
    if [ "${THUMBRIX_REQUIRE_WIN32:-0}" = 1 ]; then
      failed=$((failed + 1))
    else
      echo "=== $preset: Wine tests skipped"
      skipped=$((skipped + tests_per_run + 2))  # and the two watched runs
    fi
    continue
  fi

  echo "=== $preset: tests under Wine"
  export WINEPREFIX=$root/build/$preset/wineprefix
  export WINEARCH=win64
  [ "$arch" = i686 ] && WINEARCH=win32
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if ! wine_prefix_is_whole; then
    rm -rf "$WINEPREFIX"  # none, or one left half-made
    init_wine_prefix "$loader" || true  # the run below then reports the failure
  fi
  log=$root/build/$preset/windows-tests.log
  set +e
  THUMBRIX_SAMPLES="Z:${samples//\//\\}" timeout 600 \
    xvfb-run -a "$loader" "$bin/thumbrix_windows_tests.exe" 2>&1 | tee "$log"
  set -e
  wineserver -k >/dev/null 2>&1 || true

  echo "=== $preset: the handlers under a watch of the file system"
  run_watched "$loader" "$bin" as-built 0
  # The same with no temporary folder and a module folder nobody may write to.
  sealed=$root/build/$preset/sealed-bin
  rm -rf "$sealed"
  cp -a "$bin" "$sealed"
  run_watched "$loader" "$sealed" sealed 1 THUMBRIX_NO_TEMP_FOLDER=1
  rm -rf "$sealed"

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
[ "$failed" -eq 0 ] || exit 1
[ "$passed" -gt 0 ] || [ "$skipped" -eq 0 ] || exit 77
