#!/usr/bin/env bash
# The set-up wizard as a real window: `vexo setup` on a virtual X display (Xvfb), worked through
# with the keyboard only (xdotool), then the analysis it wrote read back and run by `vexo fit`.
#
#   desktop_wizard.sh VEXO WORKDIR
#
# Exit 77 (skipped) when Xvfb or xdotool is missing.
set -euo pipefail
vexo=$1
work=$2
for tool in xvfb-run xdotool; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
rm -rf "$work"
mkdir -p "$work"
cd "$work"
"$vexo" simulate --kind em61 --out site.vdb --random 3 --seed 5 >/dev/null

# Runs inside the virtual display: the pages as a user would go through them.
cat >keys.sh <<'KEYS'
set -euo pipefail
vexo=$1
# The EM61 page opens with its channels named by the workspace; the user picks the rest. The
# simulated site's X has no length unit: the command line gives it.
"$vexo" setup site.vdb --workspace site.workspace ORDILEX.SENCHAN10=Upper \
    ORDILEX.SENCHAN11=Lower ORDILEX.FITFLAG1=3 ORDILEX.UNITS=m >setup.out 2>&1 &
pid=$!
# A window of the wizard (xdotool search options), once it is shown, with the keyboard's focus
# (and a moment for the program to take it: keys sent before are lost).
window() {
    local w
    w=$(timeout 60 xdotool search --sync --onlyvisible "$@" | head -1)
    xdotool windowfocus --sync "$w"
    sleep 1
}
# The information page (untitled), the one window of the program. From the site field: Tab to
# "...", to the data type (Random), to the sensor type, whose second item is EM61.
window --class vexo
xdotool key Tab Tab Down Tab Down Down
xdotool key Tab && xdotool type --delay 20 Targets
xdotool key Tab && xdotool type --delay 20 Target_ID
xdotool key Return
# The EM61 page: the coil size has the focus; the next size is "0.5x1 m". Enter is "Next>".
window --name 'EM61 Sensor Definitions'
xdotool key Down Return
timeout 120 tail --pid="$pid" -f /dev/null
wait "$pid"
KEYS
status=0
timeout 300 xvfb-run -a -s "-screen 0 1280x1024x24" bash keys.sh "$vexo" || status=$?
cat setup.out
[ "$status" -eq 0 ] || { echo "vexo setup ended with $status"; exit 1; }

# The analysis as vexo fit reads it, and the workspace the pages wrote.
expect() {
    grep -qE "^$1 += $2\$" "$3" || { echo "$3: no line \"$1 = $2\""; cat "$3"; exit 1; }
}
expect SENSORTYPE 1 site.fit.ini
if grep -qE '^(DATE|INCLINATION|NSTARTMODELS) ' site.fit.ini; then
    echo "site.fit.ini: keys of another sensor type"; exit 1
fi
expect CHRONOLOGICAL 0 site.fit.ini
expect COILSIZE 1 site.fit.ini
expect FITFLAG 3 site.fit.ini
expect SENCHAN0 Upper site.fit.ini
expect SENCHAN1 Lower site.fit.ini
expect TARGETGROUP Targets site.fit.ini
expect TARGETID Target_ID site.fit.ini
expect XCHAN X site.fit.ini
expect UNITS m site.fit.ini
grep -q 'STATUS1 long 3' site.workspace || { echo "the sensor page's status is not 3"; exit 1; }

# The analysis runs headless unchanged: picks at the buried targets (the simulator's truth),
# fitted with the configuration the wizard wrote.
awk -F, 'NR > 1 { print NR - 1 "," $2 "," $3 } NR == 1 { print "ID,X,Y" }' \
    site.vdb.targets.csv >picks.csv
"$vexo" fit site.vdb --kind em61 --config site.fit.ini --targets picks.csv --out fitted.vdb \
    >fit.out 2>&1 || { cat fit.out; echo "vexo fit did not run the analysis"; exit 1; }
grep -q '3 targets: [1-3] fitted' fit.out || { cat fit.out; echo "no pick was fitted"; exit 1; }
echo "the wizard was completed with the keyboard"
