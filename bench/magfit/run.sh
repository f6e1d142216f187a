#!/usr/bin/env bash
# Magnetometer fit benchmark: fits per second of the fit driver for 100, 400 and 1600 readings
# beside the SciPy peer (least_squares on the same sphere model from the same start, same data),
# and the recovery of the simulated spheres by both.
set -euo pipefail
build=${1:?build directory}
here=$(cd "$(dirname "$0")" && pwd)
exe="$build/bench/bench_magfit"
[ -x "$exe" ] || { echo "bench_magfit not built in $build" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! "$exe" --cases="$work" --benchmark_min_time=0.5 --benchmark_out="$work/ours.json" \
        --benchmark_out_format=json >"$work/ours.txt" 2>&1; then
    cat "$work/ours.txt" >&2
    exit 1
fi
/usr/bin/python3 "$here/../peers/mag_sphere_fit.py" "$work" >"$work/peer.json"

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
PY
