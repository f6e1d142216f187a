#!/usr/bin/env bash
# Database series throughput beside raw SQLite blobs of the same bytes, measured in the same run.
# Goal: our write and read times at most 1.3 times the raw SQLite times.
set -euo pipefail
build=${1:?build directory}
bin=$build/bench/bench_db
[ -x "$bin" ] || { echo "bench_db not built" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bin" --benchmark_format=json >"$out"
/usr/bin/python3 - "$out" <<'PY'
import json, sys
runs = {b["name"].split("/")[0] + ("/" + b["name"].split("/")[1] if b["name"].startswith("BM_ReadOne") else ""): b
        for b in json.load(open(sys.argv[1]))["benchmarks"]}
def t(name): return runs[name]["real_time"]
def mbs(name): return runs[name]["bytes_per_second"] / 1e6
for op in ("Write", "Read"):
    ours, raw = "BM_Ours" + op, "BM_Raw" + op
    ratio = t(ours) / t(raw)
    print(f"whole-series {op.lower():5s}: ours {mbs(ours):8.0f} MB/s, raw SQLite {mbs(raw):8.0f} MB/s, "
          f"time ratio {ratio:.2f} (goal <= 1.30) {'ok' if ratio <= 1.3 else 'OVER GOAL'}")
a, b = runs["BM_ReadOneElement/1000"]["real_time"], runs["BM_ReadOneElement/1000000"]["real_time"]
print(f"single-element read: {a:.2f} us in a series of 1e3, {b:.2f} us in a series of 1e6 (ratio {b / a:.2f}, O(1) goal: about 1)")
PY
