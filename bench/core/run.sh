#!/usr/bin/env bash
# Database series throughput beside raw SQLite blobs of the same bytes, measured in the same run.
# Goals: our write and read times at most 1.3 times the raw SQLite times; importing 100,000
# one-row lines at most twice the time of the same rows as one line.
set -euo pipefail
build=${1:?build directory}
bin=$build/bench/bench_db
[ -x "$bin" ] || { echo "bench_db not built" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bin" --benchmark_format=json >"$out"
/usr/bin/python3 - "$out" <<'PY'
import json, sys
runs = {b["name"].split("/")[0] + ("/" + b["name"].split("/")[1] if b["name"].startswith(("BM_ReadOne", "BM_Import")) else ""): b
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
one, many = t("BM_ImportLines/1"), t("BM_ImportLines/100000")
rows = int(runs["BM_ImportLines/1"]["rows"])
print(f"import of {rows} rows: as one line {one:.0f} ms, as {min(rows, 100000)} one-row lines {many:.0f} ms "
      f"(ratio {many / one:.2f}, goal <= 2.00) {'ok' if many / one <= 2.0 else 'OVER GOAL'}")
PY
