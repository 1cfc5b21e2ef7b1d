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

status=0
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600 || status=1

# The same tests under AddressSanitizer/UndefinedBehaviorSanitizer, the
# concurrency test under ThreadSanitizer, and the fuzz corpora replayed.
bash tools/test-sanitizers.sh || status=1

if [ -f tools/test-windows.sh ]; then
  bash tools/test-windows.sh || status=1
fi

bash tools/test-deb.sh || status=1
if [ -f tools/test-windows.sh ]; then
  bash tools/test-installer.sh || status=1
fi

if [ "$status" -ne 0 ]; then
  echo "test-all: FAILED" >&2
else
  echo "test-all: all tests passed"
fi
exit "$status"
