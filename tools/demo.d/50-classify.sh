#!/usr/bin/env bash
# Classification: train on targets of known class (simulated fitted polarizabilities and decay),
# score the rest with the likelihood-ratio test and with the support-vector machine.
set -euo pipefail
out=$VEXO_DEMO_DIR/classify
mkdir -p "$out"
data=$VEXO_BUILD/share/vexo/data/classify
echo
echo "=== Classification: GLRT and SVM (odxclassify.vx) ==="
run() {
    (cd "$out" && "$VEXO" run odxclassify.vx --workspace "$out/classify.workspace" \
        ODXCLASSIFY.TRAIN="$data/odxclassify_train.csv" \
        ODXCLASSIFY.TARGETS="$data/odxclassify_targets.csv" ORDILEX.CLASSIFYDIR="$out" "$@")
}
run ODXCLASSIFY.METHOD=GLRT ODXCLASSIFY.OUTPUT="$out/glrt.csv"
run ODXCLASSIFY.METHOD=SVM ODXCLASSIFY.GAMMA=3 ODXCLASSIFY.C=1 ODXCLASSIFY.OUTPUT="$out/svm.csv"
echo "-- scores beside the true class (not seen by the classifiers):"
paste -d, "$out/glrt.csv" <(cut -d, -f2 "$out/svm.csv") <(cut -d, -f8 "$data/odxclassify_targets.csv") |
    awk -F, '{ printf "%-6s %20s %12s  %s\n", $1, $2, $3, $4 }'
echo "-- $out/SVMTrainingResults.txt (end):"
tail -4 "$out/SVMTrainingResults.txt"
