#!/usr/bin/env bash
# The conventions kept by tools, as the format-check and tidy targets run them:
#
#   tools/check-style.sh format           every C++ file of the tree against
#                                         .clang-format (no file is changed)
#   tools/check-style.sh tidy BUILD_DIR   the C++ files changed since a base
#                                         commit through clang-tidy (.clang-tidy),
#                                         with that build's compile_commands.json
#
# The base commit: THUMBRIX_TIDY_BASE when set (a commit, or "all" for every
# file of the build); else where the branch left origin/main, when it has
# commits of its own; else the previous commit. A changed header is checked
# through the source file of the same name. Files the build does not compile
# (the Windows-only ones in a Linux build) are left out.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

tool() {  # name: the version-14 program where installed, else the plain name
  if command -v "$1-14" >/dev/null; then echo "$1-14"; else echo "$1"; fi
}

format_check() {
  git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 "$(tool clang-format)" --dry-run -Werror
  echo "format-check: $(git ls-files '*.cpp' '*.h' '*.c' | wc -l) files as .clang-format lays them out"
}

# The files to check, one a line: changed since the base, or all of them.
changed_files() {  # build dir
  local base=${THUMBRIX_TIDY_BASE:-}
  if [ "$base" = all ]; then
    git ls-files '*.cpp' '*.h'
    return
  fi
  if [ -z "$base" ]; then
    local fork
    fork=$(git merge-base HEAD origin/main 2>/dev/null || true)
    if [ -n "$fork" ] && [ "$fork" != "$(git rev-parse HEAD)" ]; then
      base=$fork
    elif git rev-parse -q --verify HEAD~1 >/dev/null; then
      base=HEAD~1
    else
      echo "tidy: no previous commit to compare with (set THUMBRIX_TIDY_BASE)" >&2
      return
    fi
  fi
  echo "tidy: files changed since $(git rev-parse --short "$base")" >&2
  git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h'
}

tidy() {  # build dir
  local build=$1 file compiled
  [ -f "$build/compile_commands.json" ] || { echo "tidy: $build/compile_commands.json missing" >&2; exit 2; }
  compiled=$(python3 -c 'import json, sys; print("\n".join(e["file"] for e in json.load(open(sys.argv[1]))))' \
             "$build/compile_commands.json")
  local files=()
  while read -r file; do
    file="$root/${file%.h}.cpp"
    if grep -qxF "$file" <<<"$compiled" && [[ " ${files[*]} " != *" $file "* ]]; then files+=("$file"); fi
  done < <(changed_files "$build")
  if [ "${#files[@]}" -eq 0 ]; then
    echo "tidy: no changed file to check"
    return
  fi
  echo "tidy: ${#files[@]} files"
  printf '%s\0' "${files[@]}" |
    xargs -0 -n 1 -P "${THUMBRIX_JOBS:-2}" "$(tool clang-tidy)" -p "$build" --quiet \
      --extra-arg=-Wno-unknown-warning-option
  echo "tidy: ${#files[@]} files pass"
}

case "${1:-}" in
  format) format_check ;;
  tidy) [ $# -eq 2 ] || { echo "usage: $0 tidy BUILD_DIR" >&2; exit 2; }; tidy "$2" ;;
  *) echo "usage: $0 format | tidy BUILD_DIR" >&2; exit 2 ;;
esac
