#!/usr/bin/env bash
# Field-model evaluations per second beside GMT's mgd77magref (IGRF-13) on the same 200,000
# points (random places, altitudes 0-10 km, dates 1990-2015, where both IGRF generations hold the
# same coefficients), and the largest difference between the two results.
set -euo pipefail
build=${1:?build directory}
exe="$build/bench/bench_geomag"
[ -x "$exe" ] || { echo "bench_geomag not built in $build" >&2; exit 1; }
command -v gmt >/dev/null || { echo "gmt not installed (./run bench installs it)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VEXO_SHARE_DIR=${VEXO_SHARE_DIR:-$build/share/vexo}

/usr/bin/python3 - "$work/points.txt" <<'PY'
import random, sys
r = random.Random(17)
with open(sys.argv[1], "w") as f:
    for _ in range(200000):
        f.write(f"{r.uniform(-180, 180):.5f} {r.uniform(-89.9, 89.9):.5f} "
                f"{r.uniform(0, 10):.3f} {r.uniform(1990, 2015):.4f}\n")
PY

# The peer: best wall time of three runs, text in and out as it works.
best=$(/usr/bin/python3 - "$work" <<'PY'
import subprocess, sys, time
work = sys.argv[1]
best = None
for _ in range(3):
    with open(f"{work}/gmt.txt", "w") as out:
        t0 = time.perf_counter()
        subprocess.run(["gmt", "mgd77magref", f"{work}/points.txt", "-A+y", "-Ftdi/0",
                        "--FORMAT_FLOAT_OUT=%.4f"], stdout=out, check=True)
        t = time.perf_counter() - t0
    best = t if best is None else min(best, t)
print(best)
PY
)

"$exe" --points="$work/points.txt" --out="$work/ours.txt" --benchmark_min_time=0.5 \
    --benchmark_out="$work/ours.json" --benchmark_out_format=json >"$work/ours.log" 2>&1 ||
    { cat "$work/ours.log" >&2; exit 1; }

/usr/bin/python3 - "$work" "$best" <<'PY'
import json, sys
from pathlib import Path
work, peer_s = Path(sys.argv[1]), float(sys.argv[2])
runs = {b["name"]: b["items_per_second"] for b in json.loads((work / "ours.json").read_text())["benchmarks"]}
n = sum(1 for _ in open(work / "points.txt"))
peer = n / peer_s
df = dd = di = 0.0
for a, b in zip(open(work / "ours.txt"), open(work / "gmt.txt")):
    fa, da, ia = map(float, a.split()); fb, db, ib = map(float, b.split())
    df, di = max(df, abs(fa - fb)), max(di, abs(ia - ib))
    dd = max(dd, abs((da - db + 180) % 360 - 180))
print(f"field model, {n} points, each with its own date (1990-2015)")
print(f"  GMT mgd77magref, text in and out:  {peer:>12,.0f} evaluations/s")
print(f"  ours, text in and out:             {runs['BM_TextToText']:>12,.0f} evaluations/s  "
      f"({runs['BM_TextToText'] / peer:.1f}x)")
print(f"  ours, points with their dates:     {runs['BM_PointDates']:>12,.0f} evaluations/s  "
      f"({runs['BM_PointDates'] / peer:.1f}x)")
print(f"  ours, one date for all points:     {runs['BM_OneDate']:>12,.0f} evaluations/s  "
      f"({runs['BM_OneDate'] / peer:.1f}x)")
print(f"  largest difference from GMT: F {df:.4f} nT, I {di:.4f} deg, D {dd:.4f} deg")
PY
