#!/usr/bin/env bash
# The unattended run: a site at UTM coordinates with its CRS, targets picked automatically, every
# pick batch-fitted on all cores, the dig list written as CSV, GeoJSON and KML, and the fits scored
# against the simulator's truth. Nobody picks or clicks anything.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$VEXO_DEMO_DIR/unattended
rm -rf "$out"
mkdir -p "$out"
py=/usr/bin/python3
[ -x "$py" ] || py=python3
quiet() { sed -e "s|$out/||g"; }
echo
echo "=== Unattended: simulate, pick automatically, batch fit, dig list, recall against the truth ==="
echo "\$ vexo simulate --kind em61mk2 --out site.vdb --random 80 --crs EPSG:32617 --x0 500000 --y0 4649776 ..."
"$VEXO" simulate --kind em61mk2 --out "$out/site.vdb" --random 80 --seed 21 --lines 81 \
    --line-length 60 --line-spacing 0.5 --sample-interval 0.1 --noise 0.3 --jitter 0.01 \
    --x0 500000 --y0 4649776 --crs EPSG:32617 --set coilsize=1 --attitude 2>&1 | quiet
echo "\$ vexo pick site.vdb --kind em61mk2 --out picks.csv --truth site.vdb.targets.csv"
"$VEXO" pick "$out/site.vdb" --kind em61mk2 --out "$out/picks.csv" \
    --truth "$out/site.vdb.targets.csv" 2>&1 | quiet
echo "\$ vexo fit site.vdb --kind em61mk2 --targets picks.csv --out targets.vdb --set YAW=Yaw ..."
"$VEXO" fit "$out/site.vdb" --kind em61mk2 --targets "$out/picks.csv" --out "$out/targets.vdb" \
    --set YAW=Yaw --set PITCH=Pitch --set ROLL=Roll 2>&1 | quiet
echo "\$ vexo diglist targets.vdb --rank Fit_Size:desc --csv dig.csv --geojson dig.geojson --kml dig.kml"
"$VEXO" diglist "$out/targets.vdb" --rank Fit_Size:desc --csv "$out/dig.csv" \
    --geojson "$out/dig.geojson" --kml "$out/dig.kml" 2>&1 | quiet
echo
echo "-- the top of the dig list:"
cut -d, -f1-9 "$out/dig.csv" | head -4
echo
"$py" "$here/demo_batch.py" recall "$out/site.vdb.targets.csv" "$out/dig.csv"
echo "Dig list: $out/dig.csv, dig.geojson, dig.kml"
