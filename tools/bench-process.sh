#!/usr/bin/env bash
# Whole-process cost of `thumbrix`, in CPU time (user + system, from the
# kernel's accounting of each finished child), against two floors:
#   thumbnail  `thumbrix thumbnail -s 256` of a design vs `cat` of the same file
#   version    `thumbrix --version` vs a trivial C program
# Commands run in turn, ROUNDS times each; the medians and their ratio are
# printed. CPU time rather than wall time, since the machine may be shared.
#
#   tools/bench-process.sh [THUMBRIX] [DESIGN] [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exe=${1:-$root/build/native/cli/thumbrix}  # the native preset's build
design=${2:-$root/../shared/samples/dst/libemb__Star.DST}  # the median-sized DST sample (8 KB)
rounds=${3:-200}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'int main(void) { return 0; }\n' >"$work/trivial.c"
cc -O2 -o "$work/trivial" "$work/trivial.c"

python3 - "$exe" "$design" "$rounds" "$work" <<'PY'
import os, resource, statistics, subprocess, sys
exe, design, rounds, work = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
out = os.path.join(work, 'thumb.png')

def cpu_ms(argv):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return 1000 * ((after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime))

pairs = {
    'thumbnail': ([exe, 'thumbnail', '-s', '256', design, out], ['cat', design]),
    'version': ([exe, '--version'], [os.path.join(work, 'trivial')]),
}
for name, (ours, floor) in pairs.items():
    a, b = [], []
    for _ in range(rounds):
        a.append(cpu_ms(ours))
        b.append(cpu_ms(floor))
    ma, mb = statistics.median(a), statistics.median(b)
    ma_mean, mb_mean = statistics.fmean(a), statistics.fmean(b)
    print('%-9s thumbrix %.2f ms (mean %.2f), floor %.2f ms (mean %.2f): %.1f x (means %.1f x)' %
          (name, ma, ma_mean, mb, mb_mean, ma / mb if mb else float('inf'), ma_mean / mb_mean if mb_mean else float('inf')))
PY
