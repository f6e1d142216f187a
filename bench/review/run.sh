#!/usr/bin/env bash
# The Add/Review window on a simulated site of 2 million samples, offscreen: stepping to the next
# analysis window beside the grid call alone, a click in Add mode beside the same road of batch
# fitting without the window, measured in the same run. Goals: stepping under 150 ms, a click
# under 250 ms, the window adding at most 30 % to the work it shows.
set -euo pipefail
build=${1:?build directory}
bin=$build/bench/bench_review
[ -x "$bin" ] || { echo "bench_review not built" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
VEXO_REVIEW_DIR=$work VEXO_SHARE_DIR=$build/share/vexo QT_QPA_PLATFORM=offscreen "$bin"
