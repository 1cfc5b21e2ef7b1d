#!/usr/bin/env bash
# Runs the tests under the sanitizers and replays the fuzz corpora:
#   asan  every test under AddressSanitizer + UndefinedBehaviorSanitizer
#         (build/sanitize-asan, -O1)
#   tsan  the concurrency tests under ThreadSanitizer (build/sanitize-tsan)
#   fuzz  builds the libFuzzer targets (clang) and runs every seed input (from
#         the samples) and regression fixture once under the fuzz limits and
#         the harness's cost budgets (CPU time, heap, bytes written)
# With no argument all three run. Exits non-zero when anything fails.
# Environment: THUMBRIX_JOBS (default 2), THUMBRIX_SAMPLES.
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=${THUMBRIX_JOBS:-2}
SAMPLES=${THUMBRIX_SAMPLES:-$PWD/../shared/samples}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tools/lsan.supp:print_suppressions=0}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

configure() {  # folder, sanitizers
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DTHUMBRIX_SANITIZE="$2" -DTHUMBRIX_TESTS=ON \
    -DTHUMBRIX_BENCH=OFF -DTHUMBRIX_FUZZ=OFF -DTHUMBRIX_WERROR=ON -DTHUMBRIX_SAMPLES="$SAMPLES" >/dev/null
}

run_asan() {
  echo "== tests under AddressSanitizer + UndefinedBehaviorSanitizer"
  configure build/sanitize-asan address,undefined
  cmake --build build/sanitize-asan -j "$JOBS"
  ctest --test-dir build/sanitize-asan --output-on-failure -j "$JOBS" --timeout 300
}

run_tsan() {
  echo "== concurrency tests under ThreadSanitizer"
  configure build/sanitize-tsan thread
  local targets=(test_preview)
  [ -f tests/test_concurrency.cpp ] && targets+=(test_concurrency)
  # The JPEG module and the picture helper with the TIFF module, used by the
  # first previews on several threads.
  cmake --build build/sanitize-tsan -j "$JOBS" --target "${targets[@]}" thumbrix_picture_helper thumbrix_tiff \
    thumbrix_jpeg
  # setarch -R: ThreadSanitizer needs the classic address layout on kernels
  # with high mmap randomisation.
  local runner=()
  setarch "$(uname -m)" -R true 2>/dev/null && runner=(setarch "$(uname -m)" -R)
  local t status=0
  for t in "${targets[@]}"; do
    THUMBRIX_MODULE_DIR=build/sanitize-tsan/cli "${runner[@]}" "build/sanitize-tsan/tests/$t" \
      --gtest_filter='*Concurrent*' || status=1
  done
  return "$status"
}

run_fuzz() {
  echo "== fuzz targets: seeds and regression fixtures, once each"
  tools/fuzz.sh build
  if [ -d "$SAMPLES" ]; then THUMBRIX_SAMPLES=$SAMPLES tools/fuzz.sh seed >/dev/null; fi
  tools/fuzz.sh replay
}

steps=("$@")
[ "${#steps[@]}" -gt 0 ] || steps=(asan tsan fuzz)
failed=()
for step in "${steps[@]}"; do
  start=$SECONDS
  case "$step" in
    asan) run_asan || failed+=(asan) ;;
    tsan) run_tsan || failed+=(tsan) ;;
    fuzz) run_fuzz || failed+=(fuzz) ;;
    *) echo "test-sanitizers: unknown step '$step' (asan, tsan, fuzz)" >&2; exit 2 ;;
  esac
  echo "== $step: $((SECONDS - start)) s"
done
if [ "${#failed[@]}" -ne 0 ]; then
  echo "test-sanitizers: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "test-sanitizers: all passed"
