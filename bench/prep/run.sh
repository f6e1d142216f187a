#!/usr/bin/env bash
# Site binning and target extraction on simulated EM61-MK2 sites, each beside its peer in the
# same run. Goals: binning 2 million samples (12 channels) in at most 2 times the floor of
# reading every survey channel once and writing every bin line once through the same database
# services; peak memory of the binning at most 2.5 times the bytes it writes; the cost of one
# extraction the same on sites of 0.5 and 2 million samples (ratio at most 1.2); an extraction of
# a ~400-sample window at most a fifth of the EM fit of those samples (the batch's fit of the
# target, all four gates of an EM61-MK2 in mode 4; one inversion of one gate is printed beside).
set -euo pipefail
build=${1:?build directory}
bin=$build/bench/bench_prep
[ -x "$bin" ] || { echo "bench_prep not built" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VEXO_PREP_DIR=$work
site=$("$bin" --make-sites)
cp "$site" "$work/rss.vdb"
rss=$("$bin" --bin-rss "$work/rss.vdb" 10 2)
rm -f "$work"/rss.vdb*
"$bin" --benchmark_format=json >"$work/bench.json"
/usr/bin/python3 - "$work/bench.json" "$rss" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
def pick(name, agg=None):
    for b in runs:
        if b["name"].startswith(name) and (agg is None or b.get("aggregate_name") == agg):
            return b
    raise SystemExit("missing benchmark " + name)
def seconds(b):
    return b["real_time"] * {"s": 1, "ms": 1e-3, "us": 1e-6, "ns": 1e-9}[b["time_unit"]]
bin_b, floor_b = pick("BM_Binning", "median"), pick("BM_ReadOnceWriteOnce", "median")
t_bin, t_floor = seconds(bin_b), seconds(floor_b)
ratio = t_bin / t_floor
print(f"binning {bin_b['samples']:.0f} samples: {t_bin:.2f} s, floor (read every channel once, write every "
      f"bin line once) {t_floor:.2f} s: ratio {ratio:.2f} (goal <= 2.0) {'ok' if ratio <= 2.0 else 'OVER GOAL'}")
f = sys.argv[2].split()
rss, out = int(f[1]) * 1024, int(f[3])
print(f"peak memory of the binning {rss / 1e6:.0f} MB for {out / 1e6:.0f} MB of bin lines: ratio {rss / out:.2f} "
      f"(goal <= 2.5) {'ok' if rss / out <= 2.5 else 'OVER GOAL'}")
small, large = pick("BM_Extraction/500000", "median"), pick("BM_Extraction/2000000", "median")
r = seconds(large) / seconds(small)
print(f"extraction at random targets: {small['targets_per_s']:.0f} targets/s at 0.5 M samples, {large['targets_per_s']:.0f} "
      f"at 2 M ({small['window_samples']:.0f} and {large['window_samples']:.0f} samples a window): cost ratio {r:.2f} "
      f"(goal <= 1.2) {'ok' if r <= 1.2 else 'OVER GOAL'}")
warm, one, batch = pick("BM_ExtractTargetWindow"), pick("BM_EMInversionTargetWindow"), pick("BM_EMFitTargetWindow")
cold = seconds(large)
print(f"window of {warm['window_samples']:.0f} samples around the simulated targets: extraction {cold * 1e3:.3f} ms "
      f"({seconds(warm) * 1e3:.3f} ms when its bin line is in the page cache)")
print(f"  one EM inversion of the window (one gate) {seconds(one) * 1e3:.3f} ms: extraction / inversion "
      f"{cold / seconds(one):.2f} ({seconds(warm) / seconds(one):.2f})")
q = cold / seconds(batch)
print(f"  the batch's EM fit of the target (EM61-MK2 mode 4: every gate) {seconds(batch) * 1e3:.3f} ms: "
      f"extraction / fit {q:.3f} (goal <= 0.2) {'ok' if q <= 0.2 else 'OVER GOAL'}")
PY
