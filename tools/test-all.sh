#!/usr/bin/env bash
# Installs what is needed, builds everything (benchmarks included, so that they
# keep compiling) and runs every test: the native tests through ctest, the
# sanitizer jobs, then the Windows tests when the Windows build is part of the
# tree, and the packages: the Debian package installed and removed (as root),
# the Windows installer under Wine. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${THUMBRIX_JOBS:-$(nproc)}
groups=(native fuzz packaging)
[ -f tools/test-windows.sh ] && groups+=(windows)
tools/install-deps.sh "${groups[@]}"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTHUMBRIX_TESTS=ON -DTHUMBRIX_BENCH=ON -DTHUMBRIX_WERROR=ON
cmake --build build -j "$jobs"

failed=()
step() {  # name, command...: runs one step, remembers it when it fails
  local name=$1; shift
  "$@" || failed+=("$name")
}

step "native tests" ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

# The same tests under AddressSanitizer/UndefinedBehaviorSanitizer, the
# concurrency test under ThreadSanitizer, and the fuzz corpora replayed.
step "ASan+UBSan tests" bash tools/test-sanitizers.sh asan
step "TSan tests" bash tools/test-sanitizers.sh tsan
step "fuzz replay" bash tools/test-sanitizers.sh fuzz

if [ -f tools/test-windows.sh ]; then
  step "Windows tests" bash tools/test-windows.sh
fi

step "Debian package test" bash tools/test-deb.sh
if [ -f tools/test-windows.sh ]; then
  step "Windows installer test" bash tools/test-installer.sh
fi

# A log keeps only its end: name what failed there, and run each failed test
# of a ctest suite once more so that its output is among the last lines.
rerun_failed() {  # step name, build folder
  local list=$2/Testing/Temporary/LastTestsFailed.log
  if [[ " ${failed[*]} " == *" $1 "* ]] && [ -s "$list" ]; then
    echo "== $1: the tests that failed, run once more:" >&2
    cut -d: -f2- "$list" >&2
    ctest --test-dir "$2" --rerun-failed --output-on-failure --timeout 600 >&2 || true
  fi
}
if [ "${#failed[@]}" -ne 0 ]; then
  rerun_failed "native tests" build
  rerun_failed "ASan+UBSan tests" build/sanitize-asan
  printf 'test-all: FAILED: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "test-all: all tests passed"
