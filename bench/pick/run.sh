#!/usr/bin/env bash
# Automatic picking of a 2-million-sample site (EM61-MK2 gate 1; magnetometer analytic signal)
# beside the binning of the same site in the same run. Goal: picking at most the binning's time.
# Recall and false picks against the simulator's truth (within 1 m) are printed beside.
set -euo pipefail
build=${1:?build directory}
bin=$build/bench/bench_pick
[ -x "$bin" ] || { echo "bench_pick not built" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
VEXO_PICK_DIR=$work "$bin" --benchmark_format=json >"$work/bench.json"
/usr/bin/python3 - "$work/bench.json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
def median(name):
    for b in runs:
        if b["run_name"].split("/iterations")[0] == name and b.get("aggregate_name") == "median":
            return b
    raise SystemExit("missing benchmark " + name)
def seconds(b):
    return b["real_time"] * {"s": 1, "ms": 1e-3, "us": 1e-6, "ns": 1e-9}[b["time_unit"]]
for kind, what in (("em61mk2", "gate 1 above its background"), ("mag", "analytic signal")):
    binning, pick = median("BM_Binning/" + kind), median("BM_Pick/" + kind)
    r = seconds(pick) / seconds(binning)
    print(f"picking {kind} ({what}), {pick['samples']:.0f} samples: {seconds(pick):.2f} s; binning the same "
          f"site {seconds(binning):.2f} s: ratio {r:.2f} (goal <= 1.0) {'ok' if r <= 1.0 else 'OVER GOAL'}")
    print(f"  {pick['found']:.0f} of {pick['targets']:.0f} targets found within 1 m "
          f"(recall {pick['found'] / pick['targets']:.2f}), {pick['false_picks']:.0f} false picks")
PY
