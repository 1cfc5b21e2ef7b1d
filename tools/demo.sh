#!/usr/bin/env bash
# Installs what is needed, builds the `thumbrix` command and previews the
# bundled demo design: prints its summary and writes its picture to
# build/thumbrix-demo.png (drawn at a larger scale than the default, --calib 25x25).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${THUMBRIX_JOBS:-$(nproc)}
tools/install-deps.sh native
mkdir -p build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >build/demo-build.log 2>&1 &&
  cmake --build build --target thumbrix -j "$jobs" >>build/demo-build.log 2>&1 ||
  { cat build/demo-build.log >&2; exit 1; }

echo "== thumbrix info examples/thumbrix-demo.dst"
build/cli/thumbrix info examples/thumbrix-demo.dst
echo "== thumbrix render examples/thumbrix-demo.dst -o build/thumbrix-demo.png --size 300x400 --framed --calib 25x25"
build/cli/thumbrix render examples/thumbrix-demo.dst -o build/thumbrix-demo.png --size 300x400 --framed --calib 25x25
echo "Preview written to $(pwd)/build/thumbrix-demo.png"
