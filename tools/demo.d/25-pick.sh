#!/usr/bin/env bash
# Automatic target picking: `vexo pick` on the main job's simulated site of every sensor type
# (30 targets each), its picks against the simulator's truth: recall and false picks within 1 m.
set -euo pipefail
out=$VEXO_DEMO_DIR/batch
echo
echo "=== Automatic target picking: vexo pick against the truth, for every sensor type ==="
for kind in mag em61 em61mk2 em61array em63; do
    site=$out/$kind.vdb
    [ -f "$site" ] || { echo "no $kind site (the main job's section makes it)" >&2; exit 1; }
    echo
    echo "\$ vexo pick $kind.vdb --kind $kind --out $kind.autopicks.csv --truth $kind.vdb.targets.csv"
    "$VEXO" pick "$site" --kind "$kind" --out "$out/$kind.autopicks.csv" \
        --truth "$site.targets.csv" 2>&1 | sed -e "s|$out/||g"
done
echo "Pick lists: $out/*.autopicks.csv"
