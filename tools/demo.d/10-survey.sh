#!/usr/bin/env bash
# Survey data: make the sample survey, import it with the units of its channels, show its lines,
# channels and statistics, and export one line, then every line, back to CSV.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$VEXO_DEMO_DIR/survey
mkdir -p "$out"
py=/usr/bin/python3
[ -x "$py" ] || py=python3
echo
echo "=== Survey data: import, inspect, export ==="
"$py" "$here/make_sample_survey.py" --out "$out/site.csv"
echo "\$ vexo import site.csv --db site.vdb --line-column Line --units X=m --units Y=m --units Mag=nT --units EM=mV"
"$VEXO" import "$out/site.csv" --db "$out/site.vdb" --line-column Line --units X=m --units Y=m --units Mag=nT \
    --units EM=mV --replace 2>&1
echo "\$ vexo db info site.vdb"
"$VEXO" db info "$out/site.vdb"
echo "\$ vexo export site.vdb --line L30 --channels X,Y,Mag,EM --out L30.csv"
"$VEXO" export "$out/site.vdb" --line L30 --channels X,Y,Mag,EM --out "$out/L30.csv"
head -4 "$out/L30.csv"
echo "... ($(($(wc -l <"$out/L30.csv") - 1)) rows in $out/L30.csv)"
echo "\$ vexo export site.vdb --out all.csv        (every line, with a Line column)"
"$VEXO" export "$out/site.vdb" --out "$out/all.csv" 2>&1
head -3 "$out/all.csv"
