#!/usr/bin/env bash
# Classification of fitted targets: two simulated EM61-MK2 sites (mode 4) of ordnance-like and
# clutter-like bodies, fitted at gates 1 and 3; `vexo classify` learns from the first site's
# targets of known class (a site dug already) and scores the second's, whose true classes give
# the ROC AUC.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$VEXO_DEMO_DIR/classify-fits
rm -rf "$out"
mkdir -p "$out"
py=/usr/bin/python3
[ -x "$py" ] || py=python3
echo
echo "=== Classification of fitted targets: vexo classify, trained on one site, scoring another ==="
seed=40
for site in dug new; do
    seed=$((seed + 1))
    "$VEXO" simulate --kind em61mk2 --out "$out/$site.vdb" --random 40 --seed "$seed" --lines 60 \
        --line-length 60 --line-spacing 0.5 --sample-interval 0.1 --noise 0.5 --jitter 0.02 \
        --bodies mixed --set coilsize=1 --attitude >/dev/null 2>&1
    "$py" "$here/demo_batch.py" picks "$out/$site.vdb.targets.csv" "$out/$site.picks.csv" --seed "$seed"
    "$py" "$here/demo_batch.py" labels "$out/$site.vdb.targets.csv" "$out/$site.labels.csv"
    "$VEXO" fit "$out/$site.vdb" --kind em61mk2 --targets "$out/$site.picks.csv" \
        --out "$out/$site.targets.vdb" --set FITFLAG=10 --set YAW=Yaw --set PITCH=Pitch \
        --set ROLL=Roll >/dev/null
done
for method in glrt svm; do
    echo
    echo "\$ vexo classify new.targets.vdb --train dug.labels.csv --train-db dug.targets.vdb --method $method"
    (cd "$out" && "$VEXO" classify new.targets.vdb --train dug.labels.csv --train-db dug.targets.vdb \
        --method "$method")
    "$py" "$here/demo_batch.py" auc "$out/new.vdb.targets.csv" "$out/new.targets_$method.csv"
done
