#!/usr/bin/env bash
# Batch fitting of a simulated EM61-MK2 site (~400 samples a window, gate 1 fitted) through the
# entry point, at 1,000 and 4,000 targets, beside the fits alone of the same windows in the same
# run. Goals: the whole batch at most 1.3 times the fits alone; the cost per target at 4,000
# targets at most 1.15 times that at 1,000. Then the 4,000 targets on 2, 4, ... worker threads up
# to the machine's cores: targets per second and the speed-up over one thread (goal at least 0.8 N
# up to the physical cores), with the machine's load when measured (other users share it).
set -euo pipefail
build=${1:?build directory}
bin=$build/bench/bench_batch
[ -x "$bin" ] || { echo "bench_batch not built" >&2; exit 1; }
cores=$(nproc)
physical=$(lscpu -p=Core,Socket 2>/dev/null | grep -v '^#' | sort -u | wc -l)
[ "$physical" -gt 0 ] || physical=$cores
threads=""
t=2
while [ "$t" -lt "$cores" ]; do threads="$threads,$t"; t=$((t * 2)); done
threads="${threads#,},$cores"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($cores cores, $physical physical)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$(VEXO_BATCH_DIR="$work" "$bin" 1000 4000 --threads "$threads")
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

# The same 3,969-target site through `vexo fit`: one thread, then 1, 2 and 4 MPI ranks beside it
# (rank 0 writes; the others fit), when the build has MPI.
vexo=$build/bin/vexo
site=$work/site3969.vdb
fit() {  # OUT [mpirun ranks]
    local out=$1 ranks=${2:-}
    local cmd=("$vexo" fit "$site" --kind em61mk2 --targets "$site.picks.csv" --out "$work/$out.vdb"
               --set SEARCHRADIUS=2.236 --threads 1)
    if [ -n "$ranks" ]; then
        OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 \
            mpirun -np "$ranks" --oversubscribe "${cmd[@]}" 2>/dev/null
    else
        "${cmd[@]}" 2>/dev/null
    fi | sed -n 's/.* in \([0-9.]*\) s (.*/\1/p'
}
mpi=""
if [ -x "$vexo" ] && command -v mpirun >/dev/null && nm -D "$build/lib/libvexocore.so" | grep MPI_Probe >/dev/null; then
    mpi="thread1 $(fit t1)"
    for r in 1 2 4; do mpi="$mpi ranks$r $(fit "r$r" "$((r + 1))")"; done
    echo "load average after the MPI runs: $(cut -d' ' -f1-3 /proc/loadavg)"
fi
/usr/bin/python3 - "$out" "$physical" "$mpi" <<'PY'
import sys
physical = int(sys.argv[2])
mpi = sys.argv[3].split()
runs = []
for line in sys.argv[1].splitlines():
    f = line.split()
    if f and f[0] == "targets":
        runs.append({f[i]: float(f[i + 1]) for i in range(0, len(f), 2)})
parts = ["prepare_s", "polygons_s", "extract_s", "mask_s", "fit_s", "subset_s", "target_s"]
serial = [r for r in runs if r["threads"] == 1]
parallel = [r for r in runs if r["threads"] > 1]
for r in serial:
    n, t = r["targets"], r["batch_s"]
    other = t - sum(r[p] for p in parts)
    print(f"{n:.0f} targets: batch {t:.2f} s ({n / t:.0f} targets/s, {1e3 * t / n:.2f} ms a target)")
    print("  where the time goes: " + ", ".join(
        f"{p[:-2]} {100 * r[p] / t:.0f} %" for p in parts) + f", rest {100 * other / t:.0f} %")
    q = t / r["fits_alone_s"]
    print(f"  fits alone of the same windows {r['fits_alone_s']:.2f} s ({1e3 * r['fits_alone_s'] / n:.2f} ms a "
          f"target): batch / fits {q:.2f} (goal <= 1.3) {'ok' if q <= 1.3 else 'OVER GOAL'}")
if len(serial) == 2:
    a, b = (r["batch_s"] / r["targets"] for r in serial)
    print(f"cost a target at {serial[1]['targets']:.0f} / at {serial[0]['targets']:.0f} targets: {b / a:.2f} "
          f"(goal <= 1.15) {'ok' if b / a <= 1.15 else 'OVER GOAL'}")
if parallel:
    one = serial[-1]
    print(f"{one['targets']:.0f} targets on worker threads (1 thread: {one['targets'] / one['batch_s']:.0f} targets/s):")
    for r in parallel:
        n = int(r["threads"])
        up = one["batch_s"] / r["batch_s"]
        goal = 0.8 * n
        verdict = ("ok" if up >= goal else "UNDER GOAL") if n <= physical else "beyond the physical cores"
        print(f"  {n:3d} threads: {r['targets'] / r['batch_s']:6.0f} targets/s, speed-up {up:5.2f} "
              f"(goal >= {goal:.1f}) {verdict}")
if len(mpi) >= 4:
    t = dict(zip(mpi[0::2], mpi[1::2]))
    base = float(t["thread1"])
    print(f"vexo fit, 3969 targets: one thread {3969 / base:.0f} targets/s; over MPI (rank 0 writes, the "
          "others fit; speed-up over one thread, goal >= 0.7 N):")
    for r in (1, 2, 4):
        if t.get(f"ranks{r}"):
            s = float(t[f"ranks{r}"])
            up = base / s
            print(f"  {r} fitting rank{'s' if r > 1 else ' '}: {3969 / s:6.0f} targets/s, speed-up {up:5.2f} "
                  f"(goal >= {0.7 * r:.1f}) {'ok' if up >= 0.7 * r else 'UNDER GOAL'}")
PY
