#!/usr/bin/env bash
# The set-up wizard on a simulated EM61 site of 2 million samples: opening the EM61 page (every
# channel list filled) and computing the site's heading, beside the floor of reading the channel
# list and every X and Y once through the database services. Goals: page and heading together at
# most 1.5 times the floor; the page opens in under 200 ms. The floor of reading and writing as
# much as the heading stores is printed beside, and the heading computed without its write.
set -euo pipefail
build=${1:?build directory}
bin=$build/bench/bench_wizard
[ -x "$bin" ] || { echo "bench_wizard not built" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VEXO_WIZARD_DIR=$work
"$bin" --benchmark_format=json >"$work/bench.json"
/usr/bin/python3 - "$work/bench.json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
def median(name):
    for b in runs:
        if b["name"].startswith(name) and b.get("aggregate_name") == "median":
            return b
    raise SystemExit("missing benchmark " + name)
def seconds(b):
    return b["real_time"] * {"s": 1, "ms": 1e-3, "us": 1e-6, "ns": 1e-9}[b["time_unit"]]
page, heading, floor = median("BM_OpenEM61Page"), median("BM_Heading"), median("BM_Floor")
rw = seconds(median("BM_ReadWriteFloor"))
computed = seconds(median("BM_HeadingRead"))
t_page, t_heading, t_floor = seconds(page), seconds(heading), seconds(floor)
ratio = (t_page + t_heading) / t_floor
print(f"EM61 page opened ({page['channels']:.0f} items a channel list): {t_page * 1e3:.1f} ms "
      f"(goal < 200 ms) {'ok' if t_page < 0.2 else 'OVER GOAL'}")
print(f"heading of {heading['samples']:.0f} samples (4 smoothing passes, written): {t_heading * 1e3:.0f} ms")
print(f"floor (the channel list and every X and Y read once): {t_floor * 1e3:.0f} ms")
print(f"page and heading / floor: {ratio:.2f} (goal <= 1.5) {'ok' if ratio <= 1.5 else 'OVER GOAL'}")
print(f"  the heading computed, nothing written: {computed * 1e3:.0f} ms; page and that / floor "
      f"{(t_page + computed) / t_floor:.2f}")
print(f"  beside what the heading stores: every X and Y read and one channel written and committed "
      f"{rw * 1e3:.0f} ms; page and heading / that {(t_page + t_heading) / rw:.2f}")
PY
