#!/usr/bin/env bash
# Total-field magnetometer site with a few buried spheres, one of them remanent: simulate it,
# then fit each target's readings with the magnetometer fit driver and show the fitted depth,
# size, moment and the angle between magnetisation and field beside the truth.
set -euo pipefail
out=$VEXO_DEMO_DIR/mag
mkdir -p "$out"
rm -f "$out/mag_site.vdb" "$out/mag_site.vdb.targets.csv"
echo
echo "== Magnetometer: simulated spheres against their fitted dipoles =="
"$VEXO_BUILD/bin/odx_magdemo" --out "$out" --seed 5 --noise 0.5
