#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/fuzz_*.cpp) with clang, ASan and UBSan in
# build-fuzz/ and runs one of them.
#
#   tools/fuzz.sh TARGET [SECONDS] [CORPUS_DIR]     e.g. tools/fuzz.sh fuzz_arcode 600
#
# The corpus folder (default build-fuzz/corpus/TARGET) keeps what the fuzzer
# learned between runs; crash files land in the current folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
target="${1:?usage: tools/fuzz.sh TARGET [SECONDS] [CORPUS_DIR]}"
seconds="${2:-300}"
corpus="${3:-$root/build-fuzz/corpus/$target}"

CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -DTHUMBRIX_FUZZ=ON -DTHUMBRIX_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build-fuzz" --target "$target" -j2
mkdir -p "$corpus"
exec "$root/build-fuzz/fuzz/$target" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1
