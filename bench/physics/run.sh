#!/usr/bin/env bash
# EM61 forward model and EM inversion: speed beside the NumPy/SciPy peer, and recovery of
# simulated targets; clusters of overlapping targets (peeling, joint refinement, single fits).
# Usage: bench/physics/run.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build directory}
tool=$build/bench/bench_em61
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$tool" --benchmark_min_time=0.5 --benchmark_format=console >"$work/bench.txt" 2>/dev/null
grep '^BM_' "$work/bench.txt"
"$tool" --write-cases "$work"
"$tool" --recovery | tee "$work/vexo_recovery.txt"
/usr/bin/python3 "$here/../peers/em61_fit.py" "$work" | tee "$work/peer.txt"

# Ratios: forward model against its rect-coil calls; fits per second against the peer.
/usr/bin/python3 - "$work" <<'PY'
import re, sys
d = sys.argv[1]
bench = open(d + "/bench.txt").read()
def ns(name):
    m = re.search(r"^%s\s.*ns_per_reading=([\d.]+)(\w*)" % re.escape(name), bench, re.M)
    v, unit = float(m.group(1)), m.group(2)
    return v * {"ns": 1, "us": 1e3, "ms": 1e6, "": 1e9}[unit]
def rate(name):
    m = re.search(r"^%s\s.*fits_per_s=([\d.]+)(\w?)/s" % re.escape(name), bench, re.M)
    return float(m.group(1)) * {"": 1, "k": 1e3, "M": 1e6, "m": 1e-3}[m.group(2)]
for coils, label in ((1, "single sensor"), (4, "4-coil array")):
    calls = ns("BM_RectCoilCalls/%d" % coils)
    for kind in ("Prepared", "Exported"):
        f = ns("BM_Forward%s/%d" % (kind, coils))
        print("forward %-13s %-8s %7.1f ns/reading, rect-coil calls %6.1f ns: ratio %.2f (goal <= 1.5 for the fit's evaluation)"
              % (label, kind.lower(), f, calls, f / calls))
peer = open(d + "/peer.txt").read()
for n in (200, 1000, 5000):
    mine = rate("BM_Fit/%d" % n)
    theirs = float(re.search(r"fit\s+%d readings:\s+([\d.]+)" % n, peer).group(1))
    print("fit %5d readings: vexo %8.1f fits/s, peer %7.2f fits/s: %.0fx (goal >= 30x)" % (n, mine, theirs, mine / theirs))
# Narrower instructions (the loops' AVX2 and baseline x86-64 builds, chosen on processors without
# AVX-512 or AVX2): the same numbers, at these speeds.
for suffix, label in (("AVX2", "AVX2"), ("Baseline", "baseline x86-64")):
    for coils, what in ((1, "single sensor"), (4, "4-coil array")):
        print("%s: forward %-13s prepared %6.1f ns/reading" % (label, what, ns("BM_ForwardPrepared%s/%d" % (suffix, coils))))
    for n in (200, 1000, 5000):
        mine = rate("BM_Fit%s/%d" % (suffix, n))
        theirs = float(re.search(r"fit\s+%d readings:\s+([\d.]+)" % n, peer).group(1))
        print("%s: fit %5d readings %8.1f fits/s: %.0fx the peer" % (label, n, mine, mine / theirs))
PY

# Clusters of two and three overlapping targets (the progress lines of the fits go to stderr), and
# local minima of single fits on simulated sites with and without the multi-start fit.
"$build/bench/bench_emcluster" --clusters 100 2>/dev/null
"$build/bench/bench_emcluster" --site
