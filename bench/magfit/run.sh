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
ours = {}
for b in json.loads((work / "ours.json").read_text())["benchmarks"]:
    ours[str(int(b["readings"]))] = b["items_per_second"]
peer = json.loads((work / "peer.json").read_text())
print("magnetometer fit, 24 simulated spheres per size (0.5 nT noise)")
print(f"{'readings':>8} {'fits/s':>10} {'peer fits/s':>12} {'ratio':>7}   "
      f"{'median error: position m, depth m, radius %':<44} {'failed':>6}")
for n in sorted(ours, key=int):
    rec = json.loads((work / f"recovery_{n}.json").read_text())
    p = peer[n]
    ratio = ours[n] / p["fits_per_second"]
    print(f"{n:>8} {ours[n]:>10.0f} {p['fits_per_second']:>12.1f} {ratio:>6.1f}x   "
          f"ours {rec['median_position_error_m']:.3f} {rec['median_depth_error_m']:.3f} "
          f"{100 * rec['median_size_error_rel']:.2f}  peer {p['median_position_error_m']:.3f} "
          f"{p['median_depth_error_m']:.3f} {100 * p['median_size_error_rel']:.2f}"
          f"   {rec['failed']}/{p['failed']}")
print("goal: 30x the peer's fits per second")
PY
