#!/usr/bin/env bash
# Installs what is needed, then configures, builds and tests each preset of
# CMakePresets.json in turn (ctest --preset): native (with the benchmarks, so
# that they keep compiling, the format and tidy checks, and the Debian package
# test), asan-ubsan, tsan, fuzz (the replay of the corpora), and where the
# Windows build is part of the tree mingw-i686 and mingw-x86_64 (the tests under
# Wine, the installer test). Each preset builds into build/<preset>.
# Exits non-zero when anything fails; the last lines name what failed.
#
#   tools/test-all.sh [PRESET...]      default: every preset above
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
if [ "${#presets[@]}" -eq 0 ]; then
  presets=(native asan-ubsan tsan fuzz)
  [ -f shellext/CMakeLists.txt ] && presets+=(mingw-i686 mingw-x86_64)
fi
groups=(native)
for preset in "${presets[@]}"; do
  case "$preset" in
    native) groups+=(packaging) ;;
    fuzz) groups+=(fuzz) ;;
    mingw-*) groups+=(windows packaging) ;;
  esac
done
tools/install-deps.sh $(printf '%s\n' "${groups[@]}" | sort -u)

samples=$(realpath -m "${THUMBRIX_SAMPLES:-../shared/samples}")
failed=()
step() {  # name, command...: runs one step, remembers it when it fails
  local name=$1 start=$SECONDS
  shift
  "$@" || failed+=("$name")
  echo "== $name: $((SECONDS - start)) s"
}
configure_and_build() {  # preset, extra cache settings...
  local preset=$1
  shift
  cmake --preset "$preset" -DTHUMBRIX_SAMPLES="$samples" "$@" >/dev/null && cmake --build --preset "$preset"
}

for preset in "${presets[@]}"; do
  extra=()
  [ "$preset" = native ] && extra=(-DTHUMBRIX_BENCH=ON)
  step "$preset build" configure_and_build "$preset" "${extra[@]}"
  [[ " ${failed[*]} " == *" $preset build "* ]] && continue
  if [ "$preset" = native ]; then
    step "format-check" cmake --build --preset native --target format-check
    step "tidy" cmake --build --preset native --target tidy
  fi
  step "$preset tests" ctest --preset "$preset"
done

# A log keeps only its end: name what failed there, and run each failed test
# once more so that its output is among the last lines.
if [ "${#failed[@]}" -ne 0 ]; then
  for preset in "${presets[@]}"; do
    list=build/$preset/Testing/Temporary/LastTestsFailed.log
    if [[ " ${failed[*]} " == *" $preset tests "* ]] && [ -s "$list" ]; then
      echo "== $preset: the tests that failed, run once more:" >&2
      cut -d: -f2- "$list" >&2
      ctest --preset "$preset" --rerun-failed --output-on-failure >&2 || true
    fi
  done
  printf 'test-all: FAILED: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "test-all: all tests passed"
