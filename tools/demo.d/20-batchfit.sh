#!/usr/bin/env bash
# The main job, for every sensor type: a simulated site with a few dozen buried targets, an
# analyst's picks a little off them, and `vexo fit` from the picks to the dig list (the site
# binned, every target extracted, fitted and stored). Each kind's recovery against the truth is
# summed up at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$VEXO_DEMO_DIR/batch
rm -rf "$out"
mkdir -p "$out"
py=/usr/bin/python3
[ -x "$py" ] || py=python3
echo
echo "=== The main job: vexo fit, from picks to the dig list, for every sensor type ==="

# kind, simulator options | vexo fit options. The EM61-MK2's coils are 1 m across and 0.5 m along
# the direction of travel: its fit needs the heading (recorded with --attitude, the yaw channel).
kinds=(
    "mag"
    "em61"
    "em61mk2 --set coilsize=1 --attitude | --set YAW=Yaw --set PITCH=Pitch --set ROLL=Roll"
    "em61array --attitude"
    "em63"
)
seed=11
for entry in "${kinds[@]}"; do
    read -r kind options <<<"${entry%%|*}"
    fit=""
    [[ $entry == *"|"* ]] && fit=${entry#*|}
    site=$out/$kind.vdb
    seed=$((seed + 1))
    # shellcheck disable=SC2086
    "$VEXO" simulate --kind "$kind" --out "$site" --random 30 --seed "$seed" --lines 41 \
        --line-length 40 --line-spacing 0.5 --sample-interval 0.1 --noise 0.3 --jitter 0.01 \
        --x0 287000 --y0 2476000 $options >/dev/null
    "$py" "$here/demo_batch.py" picks "$site.targets.csv" "$out/$kind.picks.csv" --seed "$seed"
    echo
    echo "\$ vexo fit $kind.vdb --kind $kind --targets $kind.picks.csv --out $kind.targets.vdb --dig-list $kind.dig.csv$fit"
    # shellcheck disable=SC2086
    "$VEXO" fit "$site" --kind "$kind" --targets "$out/$kind.picks.csv" \
        --out "$out/$kind.targets.vdb" --dig-list "$out/$kind.dig.csv" $fit 2>&1 |
        sed -e "s|$out/||g"
done

echo
echo "-- the first rows of em61.dig.csv:"
cut -d, -f1-7 "$out/em61.dig.csv" | head -4
echo
echo "-- recovery against the truth (site at UTM-size coordinates, picks 0.1 to 0.35 m off):"
for entry in "${kinds[@]}"; do
    read -r kind _ <<<"${entry%%|*}"
    "$py" "$here/demo_batch.py" score "$kind" "$out/$kind.vdb.targets.csv" "$out/$kind.dig.csv"
done
echo "Dig lists: $out/*.dig.csv"
