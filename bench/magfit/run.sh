#!/usr/bin/env bash
# Magnetometer fit benchmark: fits per second of the fit driver for 100, 400 and 1600 readings
# beside the SciPy peer (least_squares on the same sphere model from the same start, same data),
# and the recovery of the simulated spheres by both; then overlapping targets: pairs and triples
# fitted by peeling, and by peeling and the joint refinement, beside single fits.
set -euo pipefail
build=${1:?build directory}
here=$(cd "$(dirname "$0")" && pwd)
exe="$build/bench/bench_magfit"
clusters="$build/bench/bench_magcluster"
for e in "$exe" "$clusters"; do
    [ -x "$e" ] || { echo "$(basename "$e") not built in $build" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! "$exe" --cases="$work" --benchmark_min_time=0.5 --benchmark_out="$work/ours.json" \
        --benchmark_out_format=json >"$work/ours.txt" 2>&1; then
    cat "$work/ours.txt" >&2
    exit 1
fi
/usr/bin/python3 "$here/../peers/mag_sphere_fit.py" "$work" >"$work/peer.json"
if ! "$clusters" --recovery="$work/clusters.json" --benchmark_min_time=0.5 \
        --benchmark_out="$work/clusters_time.json" --benchmark_out_format=json \
        >"$work/clusters.txt" 2>&1; then
    cat "$work/clusters.txt" >&2
    exit 1
fi

/usr/bin/python3 - "$work" <<'PY'
import json, sys
from pathlib import Path
work = Path(sys.argv[1])
ours = {"MagFit": {}, "MagFitPolished": {}}
for b in json.loads((work / "ours.json").read_text())["benchmarks"]:
    ours[b["name"].split("/")[0]][str(int(b["readings"]))] = b["items_per_second"]
peer = json.loads((work / "peer.json").read_text())
print("magnetometer fit, 24 simulated spheres per size (0.5 nT noise); median errors: position m,")
print("depth m, radius %; 'polished' is the fit with the final polish (ORDILEX.MAGPOLISH=1)")
print(f"{'readings':>8} {'fit':>9} {'fits/s':>9} {'ratio':>7}   {'position':>8} {'depth':>6} "
      f"{'radius':>6} {'failed':>6}")
for n in sorted(ours["MagFit"], key=int):
    rec = json.loads((work / f"recovery_{n}.json").read_text())
    p = peer[n]
    rows = [("plain", ours["MagFit"][n], rec["plain"]),
            ("polished", ours["MagFitPolished"][n], rec["polished"]),
            ("peer", p["fits_per_second"], p)]
    for label, rate, r in rows:
        ratio = f"{rate / p['fits_per_second']:>6.1f}x" if label != "peer" else " " * 7
        print(f"{n:>8} {label:>9} {rate:>9.0f} {ratio}   {r['median_position_error_m']:>8.4f} "
              f"{r['median_depth_error_m']:>6.4f} {100 * r['median_size_error_rel']:>6.2f} "
              f"{r['failed']:>6}")
print("goals: 30x the peer's fits per second at 1600 readings; recovery at least the peer's")

times = {}
for b in json.loads((work / "clusters_time.json").read_text())["benchmarks"]:
    name, size = b["name"].split("/")
    times[(name, int(size))] = b["real_time"] / 40  # ms per cluster (40 of each size)
share = json.loads((work / "clusters.json").read_text())
print()
print("overlapping targets: 40 pairs and 40 triples of spheres 0.4-1.0 m apart, 961 readings,")
print("0.5 nT noise; share of spheres found within 10 cm, time per cluster")
print(f"{'targets':>7} {'peeling':>8} {'refined':>8}   {'T single':>9} {'peeling':>9} "
      f"{'refined':>9} {'refinement/peeling':>19}")
for T in (2, 3):
    s = share[str(T)]
    single, peel, refined = (times[(m, T)] for m in ("SingleFits", "Peeling", "PeelingRefined"))
    print(f"{T:>7} {s['peeling'] / s['spheres']:>8.0%} {s['refined'] / s['spheres']:>8.0%}   "
          f"{single:>7.2f}ms {peel:>7.2f}ms {refined:>7.2f}ms {(refined - peel) / peel:>18.2f}x")
print("goal: the refinement at most 3x the peeling")
PY
