#!/usr/bin/env bash
# EM61-MK2 site with a few buried targets: simulate it, then fit each target's gate-1 readings
# with the EM dipole inversion from the start model of the EM fit drivers.
set -euo pipefail
db=$VEXO_DEMO_DIR/em61mk2_site.vdb
rm -f "$db" "$db.targets.csv"
echo
echo "== EM61-MK2: simulated targets against their fitted dipoles =="
"$VEXO" simulate --kind em61mk2 --out "$db" --random 4 --seed 3 --lines 31 --line-length 16 \
    --line-spacing 0.5 --sample-interval 0.1 --noise 0.5 --jitter 0.02 --fit
