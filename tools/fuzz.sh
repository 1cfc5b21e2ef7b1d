#!/usr/bin/env bash
# Builds the libFuzzer targets and seeds, runs or replays them: see usage below.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
Builds the libFuzzer targets and seeds, runs or replays them.

  tools/fuzz.sh build [budget]         build the targets: the fuzz preset
                                       (AddressSanitizer + UndefinedBehavior-
                                       Sanitizer at -O1) into build/fuzz;
                                       "budget": -O2 with only
                                       LeakSanitizer (several times faster; the
                                       cost budgets and leaks are still
                                       checked) into build/fuzz-budget
  tools/fuzz.sh seed                   rebuild the seed corpora from the samples
                                       (afresh: what fuzzing added is dropped)
  tools/fuzz.sh run TARGET SECONDS     fuzz one target: arcode, colour, ini,
                                       picture, cage (a hostile picture
                                       helper), or a design/picture extension
                                       (dst, pes, hus, ...) for whole previews
  tools/fuzz.sh campaign SECONDS [SET...]
                                       fuzz many targets in turn, SECONDS each,
                                       resuming their corpora; records and
                                       prints executions per target. SET: a
                                       target, or "small" (every target, inputs
                                       of at most 8 KB, ASan build), "large"
                                       (designs, containers and pictures with
                                       inputs up to 1 MiB, budget build),
                                       "designs", "containers", "pictures";
                                       default: small large
  tools/fuzz.sh summary                the table of every campaign run so far
  tools/fuzz.sh replay [TARGET...]     run every corpus input and regression
                                       fixture once; with no TARGET, every
                                       target and the generated inputs below
                                       (ctest --preset fuzz runs each part as
                                       a test of its own)
  tools/fuzz.sh replay-caps            pictures at the decode caps, made afresh
  tools/fuzz.sh replay-wmf-fonts       the WMF samples with fonts of height 0
  tools/fuzz.sh families               the extensions "run" and "replay" know

Every input must stay within the harness's cost budgets (CPU time, heap and
bytes written, each a floor plus a share per input byte: fuzz/harness.h);
one beyond them aborts with the budget named, and is saved as a finding.
Corpora live in build/fuzz-corpus/<target>/ (inputs of 1 MiB runs in
build/fuzz-corpus-large/<target>/; never committed: the samples' licences
vary); findings are written to build/fuzz-findings/<target>/; campaign runs
are recorded in build/fuzz-campaign/runs.tsv.
Environment: THUMBRIX_SAMPLES (default ../shared/samples), THUMBRIX_JOBS,
THUMBRIX_FUZZ_SCALE (drawing scale of "run", pixels per mm; default 0.5 —
replays draw at the extensions' own scale), THUMBRIX_FUZZ_MAX_LEN (longest
input "run" makes, default 8192: headers and tables are where files differ),
THUMBRIX_FUZZ_FLAVOUR (asan or budget: the build "run" and "replay" use),
THUMBRIX_FUZZ_MAX_FINDINGS (a campaign moves to the next target after this
many findings in one target's turn; default 5).
EOF
}

ROOT=$PWD
FLAVOUR=${THUMBRIX_FUZZ_FLAVOUR:-asan}
build_dir() {  # flavour
  case "$1" in
    asan) echo "${THUMBRIX_FUZZ_BUILD:-$ROOT/build/fuzz}" ;;
    budget) echo "$ROOT/build/fuzz-budget" ;;
    *) echo "fuzz: unknown flavour '$1' (asan, budget)" >&2; exit 2 ;;
  esac
}
BUILD=$(build_dir "$FLAVOUR")
CORPUS=$ROOT/build/fuzz-corpus
CORPUS_LARGE=$ROOT/build/fuzz-corpus-large
FINDINGS=$ROOT/build/fuzz-findings
CAMPAIGN=$ROOT/build/fuzz-campaign
SAMPLES=${THUMBRIX_SAMPLES:-$ROOT/../shared/samples}
REGRESSIONS=$ROOT/tests/fixtures/regressions
JOBS=${THUMBRIX_JOBS:-2}
# Whole previews must stay within these bounds whatever the bytes.
# -timeout counts wall-clock time: replays on a busy CI machine get more room.
LIMITS=(-rss_limit_mb=256 -malloc_limit_mb=256 -max_len=1048576)
# The harness's CPU budget judges how long an input takes, in CPU time; this
# wall-clock timeout is only a backstop for waits that spend none, long enough
# that a busy machine does not turn a slow moment into a finding.
RUN_TIMEOUT=10
# Inputs of up to 1 MiB: the harness's CPU budget then reaches 14 s (pictures
# under ASan), so the wall-clock timeout is longer; the heap may reach the
# picture layer's decode limit (144 MB).
LARGE_LEN=1048576
# -len_control=0: mutations may use the whole length at once (libFuzzer would
# otherwise grow inputs slowly, and hours pass before they are large).
LARGE_LIMITS=(-rss_limit_mb=768 -malloc_limit_mb=512 -len_control=0)
LARGE_TIMEOUT=30
# AddressSanitizer keeps freed blocks resident in its quarantine (256 MB by
# default), and the RSS limit would count them against later inputs; a small
# quarantine still catches use after free of recent blocks. Settings of the
# caller's own ASAN_OPTIONS come later and win.
export ASAN_OPTIONS="quarantine_size_mb=32${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
# fontconfig's process-lifetime font cache is not a leak of ours (as in the
# sanitizer jobs).
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$ROOT/tools/lsan.supp:print_suppressions=0}
REPLAY_TIMEOUT=${THUMBRIX_FUZZ_REPLAY_TIMEOUT:-10}

# One extension per translator variant and drawn file kind; the sample folder
# of the same name seeds each.
FAMILIES=(dst tap exy t01 dsb uxy dat t03 dsz fxy t04 t05 exp stx ksm 10o pes pec phc phb pcs pcm
          sew jef emd xxx hus vip bro shv csd art emb vp3 m1 m2 m3 mit pcq pcd max 9mm vof vxf zxy sst t09 spx
          gt inb jpx new stc tbf zhs pmv)
PICTURES=(jpg bmp png tif pcx tga psd wmf emf cmx)
# Files that hold other structures: compound documents, compressed sections,
# segment lists (where chains, lists and expansions live).
CONTAINERS=(art emb csd hus vip dsz pes vp3 shv)
# Design families without the containers, for the large runs.
DESIGNS=()
for f in "${FAMILIES[@]}"; do
  case " ${CONTAINERS[*]} " in *" $f "*) ;; *) DESIGNS+=("$f") ;; esac
done

build() {  # flavour
  local flavour=${1:-asan} dir
  dir=$(build_dir "$flavour")
  if [ "$flavour" = asan ]; then
    cmake --preset fuzz -B "$dir" >/dev/null
    cmake --build "$dir" -j "$JOBS" --target thumbrix_fuzzers
    return
  fi
  # Half the time of an execution went to tracing comparisons, which guide
  # the search for magic values; the budget runs start from the corpora of
  # the ASan runs, where those are found.
  local opt="-O2 -g -fno-sanitize-coverage=trace-cmp"
  cmake --preset fuzz -B "$dir" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$opt" \
    -DTHUMBRIX_SANITIZE=leak -DTHUMBRIX_FUZZ_SANITIZERS=leak >/dev/null
  cmake --build "$dir" -j "$JOBS" --target thumbrix_fuzzers
}

# Copies the files of $2 (a folder) whose name ends in .$3 (any case) into $1.
seed_from() {
  local dest=$1 dir=$2 ext=$3 f
  [ -d "$dir" ] || return 0
  for f in "$dir"/*; do
    [ -f "$f" ] || continue
    case "${f,,}" in *."${ext,,}") cp "$f" "$dest/$(sha1sum "$f" | cut -c1-16)" ;; esac
  done
}

seed() {
  [ -d "$SAMPLES" ] || { echo "fuzz: samples folder $SAMPLES missing" >&2; exit 1; }
  rm -rf "$CORPUS"
  local ext
  for ext in "${FAMILIES[@]}" "${PICTURES[@]}"; do
    mkdir -p "$CORPUS/$ext"
    seed_from "$CORPUS/$ext" "$SAMPLES/$ext" "$ext"
  done
  # Picture folders with several extensions, and .uNN/.eNN/.fNN.
  seed_from "$CORPUS/jpg" "$SAMPLES/jpg" jpeg
  seed_from "$CORPUS/tif" "$SAMPLES/tiff" tiff
  seed_from "$CORPUS/uxy" "$SAMPLES/u01" u01
  python3 "$ROOT/tools/fuzz_tool.py" seeds "$SAMPLES" "$CORPUS"
  for ext in "${FAMILIES[@]}" "${PICTURES[@]}" arcode colour ini picture cage; do
    printf '%s: %s seeds\n' "$ext" "$(find "$CORPUS/$ext" -type f 2>/dev/null | wc -l)"
  done
}

# The picture modules' folder in the build that made fuzzer $1: the fuzzers do
# not lie beside them, so it is named outright (THUMBRIX_MODULE_DIR).
module_dir() { echo "$(dirname "$1")/../cli"; }

# The binary for one target name (in build folder $2, default $BUILD).
target_binary() {
  local dir=${2:-$BUILD}
  case "$1" in
    arcode) echo "$dir/fuzz/fuzz_arcode" ;;
    colour) echo "$dir/fuzz/fuzz_colour_files" ;;
    ini) echo "$dir/fuzz/fuzz_ini" ;;
    picture) echo "$dir/fuzz/fuzz_picture" ;;
    cage) echo "$dir/fuzz/fuzz_picture_cage" ;;
    *) echo "$dir/fuzz/fuzz_preview" ;;
  esac
}

# Scratch files (the input written as a file, the preview's temporary files)
# go to memory when the machine has /dev/shm: file I/O is most of an
# execution's cost otherwise. Each fuzzing process gets a folder of its own
# below this one, and an aborted one leaves it behind: campaigns remove theirs.
scratch_root() {
  if [ -n "${THUMBRIX_FUZZ_TMP:-}" ]; then echo "$THUMBRIX_FUZZ_TMP"
  elif [ -d /dev/shm ] && [ -w /dev/shm ]; then echo /dev/shm
  else echo "${TMPDIR:-/tmp}"; fi
}

run() {
  local target=$1 seconds=$2 bin scratch status=0
  bin=$(target_binary "$target")
  mkdir -p "$CORPUS/$target" "$FINDINGS/$target"
  scratch=$(mktemp -d "$(scratch_root)/thumbrix-fuzz.XXXXXX")
  THUMBRIX_FUZZ_EXT=".$target" THUMBRIX_FUZZ_TMP=$scratch THUMBRIX_MODULE_DIR=$(module_dir "$bin") \
    THUMBRIX_FUZZ_SCALE=${THUMBRIX_FUZZ_SCALE:-0.5} \
    "$bin" "${LIMITS[@]}" -timeout="$RUN_TIMEOUT" -max_len="${THUMBRIX_FUZZ_MAX_LEN:-8192}" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$FINDINGS/$target/" "$CORPUS/$target" || status=$?
  rm -rf "$scratch"
  return "$status"
}

# One turn of a campaign: fuzzes `target` for `seconds` with inputs up to
# `maxlen` bytes in the `flavour` build, starting again after a finding (with
# the time left) until THUMBRIX_FUZZ_MAX_FINDINGS; appends one row to
# runs.tsv: date, target, flavour, max_len, seconds, executions, exec/s, new
# corpus inputs, findings.
campaign_turn() {  # target, seconds, maxlen, flavour
  local target=$1 seconds=$2 maxlen=$3 flavour=$4 bin dir corpus limits timeout
  dir=$(build_dir "$flavour")
  bin=$(target_binary "$target" "$dir")
  [ -x "$bin" ] || { echo "fuzz: $bin missing: tools/fuzz.sh build $flavour" >&2; return 1; }
  corpus=("$CORPUS/$target")
  limits=("${LIMITS[@]}" -max_len="$maxlen")
  timeout=$RUN_TIMEOUT
  if [ "$maxlen" -gt 8192 ]; then
    # The large corpus grows in its own folder, starting from the small one.
    corpus=("$CORPUS_LARGE/$target" "$CORPUS/$target")
    limits=("${LARGE_LIMITS[@]}" -max_len="$maxlen")
    timeout=$LARGE_TIMEOUT
  fi
  mkdir -p "${corpus[@]}" "$FINDINGS/$target" "$CAMPAIGN/logs"
  local scratch log start=$SECONDS left execs=0 news=0 findings=0 status n
  scratch=$(mktemp -d "$(scratch_root)/thumbrix-campaign.XXXXXX")
  log=$CAMPAIGN/logs/$target-$flavour-$maxlen-$(date +%Y%m%d-%H%M%S).log
  : >"$log"
  while :; do
    left=$((seconds - (SECONDS - start)))
    [ "$left" -ge 5 ] || break
    status=0
    THUMBRIX_FUZZ_EXT=".$target" THUMBRIX_FUZZ_TMP=$scratch THUMBRIX_MODULE_DIR=$(module_dir "$bin") THUMBRIX_FUZZ_SCALE=${THUMBRIX_FUZZ_SCALE:-0.5} \
      "$bin" "${limits[@]}" -timeout="$timeout" -max_total_time="$left" -print_final_stats=1 \
      -artifact_prefix="$FINDINGS/$target/" "${corpus[@]}" </dev/null >>"$log" 2>&1 || status=$?
    # Each process ends with its final statistics (after a finding too).
    n=$(grep -a 'stat::number_of_executed_units:' "$log" | tail -1 | awk '{print $2}')
    execs=$((execs + ${n:-0}))
    n=$(grep -a 'stat::new_units_added:' "$log" | tail -1 | awk '{print $2}')
    news=$((news + ${n:-0}))
    # The statistics are counted; mark them so the next process's are found.
    sed -i 's/^stat::/counted::/' "$log"
    rm -rf "${scratch:?}"/*
    [ "$status" -ne 0 ] || break
    findings=$((findings + 1))
    grep -a -m1 -E '==thumbrix-fuzz: [A-Z ]+EXCEEDED|ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error' "$log" |
      tail -1 | sed "s|^|fuzz: $target finding: |" >&2 || true
    [ "$findings" -lt "${THUMBRIX_FUZZ_MAX_FINDINGS:-5}" ] || break
  done
  rm -rf "$scratch"
  local elapsed=$((SECONDS - start))
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(date +%F.%T)" "$target" "$flavour" "$maxlen" "$elapsed" \
    "$execs" "$((execs / (elapsed > 0 ? elapsed : 1)))" "$news" "$findings" >>"$CAMPAIGN/runs.tsv"
  printf 'fuzz: %-8s %-6s max_len %-7s %5s s %10s execs %6s exec/s %4s new %2s findings\n' "$target" "$flavour" \
    "$maxlen" "$elapsed" "$execs" "$((execs / (elapsed > 0 ? elapsed : 1)))" "$news" "$findings"
}

# What a campaign SET stands for: lines of "target maxlen flavour".
campaign_set() {
  local t
  case "$1" in
    small) for t in "${FAMILIES[@]}" "${PICTURES[@]}" arcode colour ini picture cage; do echo "$t 8192 asan"; done ;;
    large) for t in "${DESIGNS[@]}" "${CONTAINERS[@]}" "${PICTURES[@]}" picture; do echo "$t $LARGE_LEN budget"; done ;;
    designs) for t in "${DESIGNS[@]}"; do echo "$t $LARGE_LEN budget"; done ;;
    containers) for t in "${CONTAINERS[@]}"; do echo "$t $LARGE_LEN budget"; done ;;
    pictures) for t in "${PICTURES[@]}" picture; do echo "$t $LARGE_LEN budget"; done ;;
    *) echo "$1 ${THUMBRIX_FUZZ_MAX_LEN:-8192} $FLAVOUR" ;;
  esac
}

campaign() {  # seconds, sets...
  local seconds=$1 set target maxlen flavour
  shift
  local sets=("$@")
  [ "${#sets[@]}" -gt 0 ] || sets=(small large)
  # Corpora grown by earlier campaigns are kept ("seed" would start afresh).
  [ -d "$CORPUS" ] || seed >/dev/null
  mkdir -p "$CAMPAIGN"
  [ -f "$CAMPAIGN/runs.tsv" ] ||
    printf 'date\ttarget\tflavour\tmax_len\tseconds\texecutions\texec_per_s\tnew_inputs\tfindings\n' >"$CAMPAIGN/runs.tsv"
  for set in "${sets[@]}"; do
    while read -r target maxlen flavour; do
      campaign_turn "$target" "$seconds" "$maxlen" "$flavour" || true
    done < <(campaign_set "$set")
  done
  summary
}

# Executions, time and findings per target and input size over every
# campaign run recorded, with the totals.
summary() {
  [ -f "$CAMPAIGN/runs.tsv" ] || { echo "fuzz: no campaign recorded yet" >&2; return 1; }
  awk -F'\t' 'NR > 1 {
      key = $2 "\t" ($4 > 8192 ? "1 MiB" : "8 KB"); if (!(key in execs)) order[++n] = key
      execs[key] += $6; secs[key] += $5; finds[key] += $9; total += $6; tsecs += $5; tfinds += $9 }
    END {
      printf "%-10s %-6s %14s %9s %8s %9s\n", "target", "inputs", "executions", "seconds", "exec/s", "findings"
      for (i = 1; i <= n; i++) { split(order[i], k, "\t")
        printf "%-10s %-6s %14d %9d %8d %9d\n", k[1], k[2], execs[order[i]], secs[order[i]],
               secs[order[i]] ? execs[order[i]] / secs[order[i]] : 0, finds[order[i]] }
      printf "%-10s %-6s %14d %9d %8d %9d\n", "total", "", total, tsecs, tsecs ? total / tsecs : 0, tfinds }' \
    "$CAMPAIGN/runs.tsv"
}

# Runs every input of the target's seed corpus once, and for whole previews
# every regression fixture with the target's extension; fails on the first
# finding. (tests/test_regressions.cpp replays all fixtures, colour files,
# settings and ArCode streams included.)
replay() {
  local targets=("$@") target bin status=0 fixtures
  [ "${#targets[@]}" -gt 0 ] || targets=("${FAMILIES[@]}" "${PICTURES[@]}" arcode colour ini picture cage)
  for target in "${targets[@]}"; do
    bin=$(target_binary "$target")
    [ -x "$bin" ] || continue
    fixtures=()
    if [ -d "$REGRESSIONS" ]; then
      mapfile -t fixtures < <(find "$REGRESSIONS" -type f -iname "*.$target" | sort)
    fi
    if [ -d "$CORPUS/$target" ] && ! replay_inputs "$target" "$bin" "$CORPUS/$target"; then status=1; fi
    if [ "${#fixtures[@]}" -gt 0 ] && ! replay_inputs "$target" "$bin" "${fixtures[@]}"; then status=1; fi
  done
  [ "$#" -gt 0 ] || replay_caps || status=1
  [ "$#" -gt 0 ] || replay_wmf_fonts || status=1
  return "$status"
}

# The WMF samples with every font's height set to 0 ("the default height"),
# which once kept libwmf drawing a sample's text for two minutes. Made afresh
# from the samples (whose licences keep them out of the tree), each held to
# its budget like any other input.
replay_wmf_fonts() {
  local scratch status=0 bin files
  bin=$(target_binary wmf)
  [ -x "$bin" ] && [ -d "$SAMPLES/wmf" ] || return 0
  scratch=$(mktemp -d "$(scratch_root)/thumbrix-wmf-fonts.XXXXXX")
  python3 "$ROOT/tools/fuzz_tool.py" wmf-fonts "$SAMPLES/wmf" "$scratch"
  files=("$scratch"/*)
  if [ -e "${files[0]}" ]; then replay_inputs wmf "$bin" "${files[@]}" || status=1; fi
  rm -rf "$scratch"
  return "$status"
}

# Pictures of a few dozen KB that decode to as much as the picture layer
# allows (its caps on pixels and decoder memory): the most CPU any picture
# input costs, which the harness's CPU floor must cover. Made afresh, not
# stored; each must stay within its budget like any other input.
replay_caps() {
  local scratch status=0 ext bin files
  scratch=$(mktemp -d "$(scratch_root)/thumbrix-caps.XXXXXX")
  python3 "$ROOT/tools/fuzz_tool.py" caps "$scratch"
  for ext in png tif; do
    bin=$(target_binary "$ext")
    [ -x "$bin" ] || continue
    files=("$scratch"/*."$ext")
    replay_inputs "$ext" "$bin" "${files[@]}" || status=1
  done
  rm -rf "$scratch"
  return "$status"
}

replay_inputs() {  # target, binary, folder or files...
  local target=$1 bin=$2 scratch status=0
  shift 2
  scratch=$(mktemp -d "$(scratch_root)/thumbrix-fuzz.XXXXXX")
  THUMBRIX_FUZZ_EXT=".$target" THUMBRIX_FUZZ_TMP=$scratch THUMBRIX_MODULE_DIR=$(module_dir "$bin") \
    "$bin" "${LIMITS[@]}" -timeout="$REPLAY_TIMEOUT" -runs=0 "$@" >"$BUILD/replay-$target.log" 2>&1 || status=$?
  rm -rf "$scratch"
  if [ "$status" -ne 0 ]; then
    echo "fuzz: replay of $target FAILED (see $BUILD/replay-$target.log)" >&2
    tail -40 "$BUILD/replay-$target.log" >&2
    return 1
  fi
}

case "${1:-}" in
  build) build "${2:-asan}" ;;
  seed) seed ;;
  run) [ $# -eq 3 ] || { echo "usage: $0 run TARGET SECONDS" >&2; exit 2; }; run "$2" "$3" ;;
  campaign) [ $# -ge 2 ] || { echo "usage: $0 campaign SECONDS [SET...]" >&2; exit 2; }
    seconds=$2; shift 2; campaign "$seconds" "$@" ;;
  summary) summary ;;
  replay) shift; replay "$@" ;;
  families) echo "${FAMILIES[@]}" "${PICTURES[@]}" arcode colour ini picture cage ;;
  replay-caps) replay_caps ;;
  replay-wmf-fonts) replay_wmf_fonts ;;
  help|-h|--help) usage ;;
  *) usage >&2; exit 2 ;;
esac
