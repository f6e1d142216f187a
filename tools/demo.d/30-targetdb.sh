#!/usr/bin/env bash
# Target database: simulated EM61-MK2 targets (upper coil at gate 3, lower coil at gates 1-3) are
# fitted through the module's EM fit dispatcher, the upper and lower gate-3 channels together, and
# stored one row per target in a target database that the module creates. The stored rows are
# read back through the module, then shown as the host sees them with `vexo db dump`.
set -euo pipefail
out=$VEXO_DEMO_DIR/targetdb
mkdir -p "$out"
rm -f "$out/site.vdb" "$out/site.vdb.targets.csv" "$out/targets.vdb"
echo
echo "== Target database: EM61-MK2 targets fitted and stored =="
"$VEXO" simulate --kind em61mk2 --set mode=D --out "$out/site.vdb" --random 4 --seed 3 --lines 31 \
    --line-length 16 --line-spacing 0.5 --sample-interval 0.1 --noise 0.5 --jitter 0.02
"$VEXO_BUILD/bin/odx_fitdemo" --site "$out/site.vdb" --out "$out/targets.vdb" --mask 9 2>&1
echo "\$ vexo db dump targets.vdb --line Targets   (some of its columns)"
"$VEXO" db dump "$out/targets.vdb" --line Targets | grep -v '^channel ' | awk -F, '
    NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i
              printf "%-9s %8s %8s %8s %8s %9s %8s %8s %8s %9s\n", "Target_ID", "X", "Y", "Fit_X",
                     "Fit_Y", "Fit_Depth", "Fit_Size", "Fit_Coh", "Fit_phi", "Fit_Error"; next }
    { printf "%-9s %8.2f %8.2f %8.3f %8.3f %9.3f %8.3f %8.4f %8.2f %9d\n", $col["Target_ID"],
             $col["X"], $col["Y"], $col["Fit_X"], $col["Fit_Y"], $col["Fit_Depth"],
             $col["Fit_Size"], $col["Fit_Coh"], $col["Fit_phi"], $col["Fit_Error"] }'
