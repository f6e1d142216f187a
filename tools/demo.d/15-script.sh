#!/usr/bin/env bash
# Host scripts: the workflow example sets up analysis instance 1 in a workspace file and ranks
# three targets with the likelihood-ratio classifier; a second run reads the workspace back.
set -euo pipefail
echo
echo "== Host scripts: vexo run =="
ws=$VEXO_DEMO_DIR/script.workspace
rm -f "$ws"
(cd "$VEXO_DEMO_DIR" && "$VEXO" run odxworkflow.vx --workspace "$ws" ORDILEX.SEARCHRADIUS=1.5)
echo "-- workspace after the run (group ORDILEX):"
grep -E "^(\[|CURRINSTANCE|SEARCHRADIUS|SENSORTYPE1|TARGETGROUP1)" "$ws"
cat > "$VEXO_DEMO_DIR/stop.vx" <<'VX'
local v = hCreat_VV(GS_DOUBLE, 4)
CreateVV_VA_ODX(v, 0, 2)   -- no rows: the entry point ends the script call
print("not reached")
VX
echo "-- a script whose entry point terminates it (an intended failure: the error and the exit"
echo "   status 1 below are expected):"
(cd "$VEXO_DEMO_DIR" && "$VEXO" run ./stop.vx --workspace "$ws") || echo "exit status $? (expected)"
