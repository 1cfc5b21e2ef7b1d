#!/usr/bin/env bash
# Draws every sample with one `thumbrix` program into a folder, so that two
# builds can be compared with tools/compare-snapshots.py: the Explorer-shaped
# previews (render, 200x100 and 256x256), the desktop thumbnail (256) and the
# `info --json` line of each file.
#
#   tools/preview-snapshot.sh THUMBRIX OUTDIR [SAMPLES]
set -uo pipefail
exe=$1 out=$2 samples=${3:-$(dirname "$0")/../../shared/samples}
mkdir -p "$out"
find "$samples" -type f ! -name '*.md' ! -name '*.tsv' | sort | while read -r f; do
  name=$(realpath --relative-to="$samples" "$f" | tr '/' '_')
  "$exe" render "$f" -o "$out/$name.200x100.png" --size 200x100 >/dev/null 2>&1
  "$exe" render "$f" -o "$out/$name.256x256.png" --size 256x256 >/dev/null 2>&1
  "$exe" thumbnail -s 256 "$f" "$out/$name.thumb.png" >/dev/null 2>&1
  "$exe" info --json "$f" >"$out/$name.json" 2>/dev/null
done
