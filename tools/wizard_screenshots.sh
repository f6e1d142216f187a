#!/usr/bin/env bash
# The pictures of the set-up wizard in the README: each page as `vexo setup --png` writes it, on
# small simulated sites, and the coil layout of a towed array as odxEM61Arraylayout.vx draws it.
#
#   tools/wizard_screenshots.sh BUILD_DIR OUT_DIR      (e.g. build doc)
set -euo pipefail
vexo=$(cd "$1" && pwd)/bin/vexo
out=$(mkdir -p "$2" && cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for kind in mag em61 em61mk2 em61array em63; do
    "$vexo" simulate --kind "$kind" --out "$kind.vdb" --random 2 --seed 4 --lines 6 --line-length 8 >/dev/null
done
# A sensor page opens first when the information page was confirmed (STATUS 6) for instance 1.
after_info=(ORDILEX.STATUS=6 ORDILEX.CURRINSTANCE=1 ORDILEX.NUMORDILEXINSTANCES=1
            ORDILEX.TARGETGROUP1=Targets ORDILEX.TARGETID1=Target_ID)
shot() {  # shot NAME SITE PRESET...
    local name=$1 site=$2
    shift 2
    "$vexo" setup "$site" --workspace none.workspace --png "$out/wizard-$name.png" "$@"
}
shot info em61.vdb ORDILEX.SENSORTYPE1=1 ORDILEX.CHRONOLOGICAL1=0 ORDILEX.PROJECTION1=0 \
    ORDILEX.TARGETGROUP1=Targets ORDILEX.TARGETID1=Target_ID
shot mag mag.vdb "${after_info[@]}" ORDILEX.VDB1=mag.vdb ORDILEX.SENSORTYPE1=0 \
    ORDILEX.SENCHAN10=Mag ORDILEX.INCLINATION1=65.2 ORDILEX.DECLINATION1=2.1 \
    ORDILEX.FIELDSTRENGTH1=49850 ORDILEX.ALTCHAN1=Z
shot em61 em61.vdb "${after_info[@]}" ORDILEX.VDB1=em61.vdb ORDILEX.SENSORTYPE1=1 \
    ORDILEX.SENCHAN10=Upper ORDILEX.SENCHAN11=Lower ORDILEX.FITFLAG1=3 ORDILEX.ALTCHAN1=Z
shot em61mk2 em61mk2.vdb "${after_info[@]}" ORDILEX.VDB1=em61mk2.vdb ORDILEX.SENSORTYPE1=12 \
    ORDILEX.SENCHAN11=Lower1 ORDILEX.SENCHAN12=Lower2 ORDILEX.SENCHAN13=Lower3 \
    ORDILEX.SENCHAN14=Lower4 ORDILEX.FITFLAG1=2 ORDILEX.COILSIZE1=1 ORDILEX.ALTCHAN1=Z
shot em61array em61array.vdb "${after_info[@]}" ORDILEX.VDB1=em61array.vdb \
    ORDILEX.SENSORTYPE1=1 ORDILEX.NCOILS1=3 ORDILEX.COILCHAN1=Coil ORDILEX.SENCHAN10=Upper \
    ORDILEX.SENCHAN11=Lower ORDILEX.FITFLAG1=3 ORDILEX.ALTCHAN1=Z
shot em63 em63.vdb "${after_info[@]}" ORDILEX.VDB1=em63.vdb ORDILEX.SENSORTYPE1=3 \
    ORDILEX.SENCHAN10=EM63 ORDILEX.ALTCHAN1=Z
"$vexo" run odxEM61Arraylayout.vx --workspace none.workspace ORDILEX.NUMASENS=3 ORDILEX.COIL=0 \
    ORDILEX.1=0 ORDILEX.2=-1 ORDILEX.3=0 ORDILEX.4=0.5 ORDILEX.5=0 ORDILEX.6=0 ORDILEX.7=0 \
    ORDILEX.8=1 ORDILEX.9=0 "ODXARRAYLAYOUT.PNG=$out/wizard-coil-layout.png" >/dev/null
