#!/usr/bin/env bash
# The review of fitted targets. Goals: prioritising 100,000 targets by four channels at most 1.5
# times the sum of its peers measured in the same run (reading and writing every channel of those
# rows once, and a stable sort of the rows in memory); a refit from the fitted-results dialog of a
# target of ~400 samples under 250 ms, shown beside the batch's cost a target.
set -euo pipefail
build=${1:?build directory}
bin=$build/bench/bench_fitted
[ -x "$bin" ] || { echo "bench_fitted not built" >&2; exit 1; }
out=$(QT_QPA_PLATFORM=offscreen "$bin")
/usr/bin/python3 - "$out" <<'PY'
import sys
for line in sys.argv[1].splitlines():
    f = line.split()
    if not f:
        continue
    r = {f[i]: float(f[i + 1]) for i in range(1, len(f) - 1, 2)}
    if f[0] == "prioritize":
        peer = r["readwrite_s"] + r["stable_sort_s"]
        q = r["sort_s"] / peer
        print(f"prioritising {r['targets']:.0f} targets by four channels: {r['sort_s']:.2f} s")
        print(f"  peer: every channel read and written once {r['readwrite_s']:.2f} s + stable sort "
              f"in memory {r['stable_sort_s']:.3f} s = {peer:.2f} s")
        print(f"  prioritising / peer {q:.2f} (goal <= 1.5) {'ok' if q <= 1.5 else 'OVER GOAL'}")
    elif f[0] == "refit":
        ms = 1e3 * r["refit_s"]
        print(f"refit from the fitted-results dialog of a target of {r['samples']:.0f} samples: "
              f"{ms:.0f} ms (goal < 250 ms) {'ok' if ms < 250 else 'OVER GOAL'}")
        print(f"  of which the display script (maps, profile, picture) {1e3 * r['display_s']:.0f} ms; "
              f"the batch's cost a target on the same site: {1e3 * r['batch_target_s']:.0f} ms")
PY
