#!/usr/bin/env bash
# Batch fitting of a simulated EM61-MK2 site (~400 samples a window, gate 1 fitted) through the
# entry point, at 1,000 and 4,000 targets, beside the fits alone of the same windows in the same
# run. Goals: the whole batch at most 1.3 times the fits alone; the cost per target at 4,000
# targets at most 1.15 times that at 1,000.
set -euo pipefail
build=${1:?build directory}
bin=$build/bench/bench_batch
[ -x "$bin" ] || { echo "bench_batch not built" >&2; exit 1; }
out=$("$bin" 1000 4000)
/usr/bin/python3 - "$out" <<'PY'
import sys
runs = []
for line in sys.argv[1].splitlines():
    f = line.split()
    if f and f[0] == "targets":
        runs.append({f[i]: float(f[i + 1]) for i in range(0, len(f), 2)})
parts = ["prepare_s", "polygons_s", "extract_s", "mask_s", "fit_s", "subset_s", "target_s"]
for r in runs:
    n, t = r["targets"], r["batch_s"]
    other = t - sum(r[p] for p in parts)
    print(f"{n:.0f} targets: batch {t:.2f} s ({n / t:.0f} targets/s, {1e3 * t / n:.2f} ms a target)")
    print("  where the time goes: " + ", ".join(
        f"{p[:-2]} {100 * r[p] / t:.0f} %" for p in parts) + f", rest {100 * other / t:.0f} %")
    q = t / r["fits_alone_s"]
    print(f"  fits alone of the same windows {r['fits_alone_s']:.2f} s ({1e3 * r['fits_alone_s'] / n:.2f} ms a "
          f"target): batch / fits {q:.2f} (goal <= 1.3) {'ok' if q <= 1.3 else 'OVER GOAL'}")
if len(runs) == 2:
    a, b = (r["batch_s"] / r["targets"] for r in runs)
    print(f"cost a target at {runs[1]['targets']:.0f} / at {runs[0]['targets']:.0f} targets: {b / a:.2f} "
          f"(goal <= 1.15) {'ok' if b / a <= 1.15 else 'OVER GOAL'}")
PY
