#!/usr/bin/env bash
# EM63 fits: fits per second of the UBC library (lubcEM63fit_DU) and the PELIDORAX library
# (PBOAnalyze) for 100 and 400 readings of 26 gates, beside the SciPy peer (least_squares on the
# same two-dipole decay model from the UBC method's start models, with the same weights and
# bounds, same data), and the share of the simulated bodies each recovers.
set -euo pipefail
build=${1:?build directory}
here=$(cd "$(dirname "$0")" && pwd)
exe="$build/bench/bench_em63"
[ -x "$exe" ] || { echo "bench_em63 not built in $build" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! "$exe" --cases="$work" --benchmark_min_time=0.5 --benchmark_repetitions=3 \
        --benchmark_report_aggregates_only=true --benchmark_out="$work/ours.json" \
        --benchmark_out_format=json >"$work/ours.txt" 2>&1; then
    cat "$work/ours.txt" >&2
    exit 1
fi
/usr/bin/python3 "$here/../peers/em63_decay_fit.py" "$work" >"$work/peer.json"

/usr/bin/python3 - "$work" <<'PY'
import json, sys
from pathlib import Path
work = Path(sys.argv[1])
ours = {}
for b in json.loads((work / "ours.json").read_text())["benchmarks"]:
    if b.get("aggregate_name") == "median":
        method = b["run_name"].split("/")[0]
        ours[(method, str(int(b["readings"])))] = b["items_per_second"]
peer = json.loads((work / "peer.json").read_text())
print("EM63 two-dipole fits, 24 simulated bodies per size (half ordnance-like, half scrap-like),")
print("26 gates, 2 % noise and a floor; recovered = position and depth within 5 cm, axis within")
print("10 degrees (elongated bodies), both decay curves within 10 % rms")
print(f"{'method':>10} {'readings':>8} {'fits/s':>9} {'peer fits/s':>12} {'ratio':>7}   "
      f"{'recovered':>9} {'peer':>5}   median errors: position mm, depth mm, axis deg, curve %")
ok = True
for n in sorted({k[1] for k in ours}, key=int):
    rec = json.loads((work / f"recovery_{n}.json").read_text())
    p = peer[n]
    for method, key in (("UBC", "ubc"), ("PELIDORAX", "pelidorax")):
        fps = ours[(method, n)]
        ratio = fps / p["fits_per_second"]
        r = rec[key]
        ok = ok and ratio >= 20 and r["recovered"] >= p["recovered"]
        print(f"{method:>10} {n:>8} {fps:>9.1f} {p['fits_per_second']:>12.2f} {ratio:>6.1f}x   "
              f"{r['recovered']:>4}/{r['cases']:<4} {p['recovered']:>2}/{p['cases']:<2}   "
              f"ours {1000 * r['median_position_m']:.1f} {1000 * r['median_depth_m']:.1f} "
              f"{r['median_axis_deg']:.2f} {100 * r['median_curve_rel']:.1f}   "
              f"peer {1000 * p['median_position_m']:.1f} {1000 * p['median_depth_m']:.1f} "
              f"{p['median_axis_deg']:.2f} {100 * p['median_curve_rel']:.1f}")
print("goal: each method at least 20x the peer's fits per second, recovering at least as many:",
      "met" if ok else "NOT met")
PY
