#!/usr/bin/env bash
# The classifiers against libsvm: training times in the same run, agreement of the decision
# values, ROC areas on simulated ordnance/clutter features; then the refusal of a training set
# whose kernel matrix would not fit in memory.
set -euo pipefail
build=${1:?build directory}
bin=$build/bench/bench_classify
if [ ! -x "$bin" ]; then
    echo "bench_classify is not built (it needs libsvm-dev)" >&2
    exit 1
fi
"$bin" --n 500,2000,5000 --detect 5000 --repeat 3
echo
echo "columns: smo s / libsvm s = training time (best of 3), smo 1st = the first of the 3 trainings,"
echo "ratio = smo / libsvm, SV = support vectors, max|df| = largest difference of the decision"
echo "values on the detection vectors, same sign = share of detection vectors both put on the"
echo "same side, AUC = ROC area on the detection vectors (smo, libsvm, likelihood-ratio test)"
echo
echo "a training set too large for this machine's memory is refused before allocating:"
if "$bin" --n 100000 --detect 1 --repeat 1 | tail -1; then
    echo "expected a refusal" >&2
    exit 1
fi
