#!/usr/bin/env bash
# EM63 decay data: a simulated site with two ordnance-like shells (thick walls: slow decay) and two
# pieces of scrap (thin metal: fast decay), each fitted through the module's EM63 fit by both
# outside libraries, the UBC method and the PELIDORAX method, with the fit beside the truth.
set -euo pipefail
out=$VEXO_DEMO_DIR/em63
mkdir -p "$out"
rm -f "$out"/em63_site_26.vdb "$out"/em63_site_27.vdb "$out"/em63_site.targets.csv
echo
echo "== EM63: ordnance-like and scrap-like bodies, fitted by the UBC and PELIDORAX methods =="
"$VEXO_BUILD/bin/odx_em63demo" --out "$out" --seed 3 --noise 0.05
