#!/usr/bin/env bash
# Gridding a 2-million-reading site at 0.1 m and drawing a 1600 x 1000 map, beside GMT's own
# blockmean + surface + grdimage on the same data in the same run; and the viewer's panned redraw.
# Goals: at most 1.1 times GMT's command line; the redraw under 50 ms.
set -euo pipefail
build=${1:?build directory}
bin=$build/bench/bench_maps
[ -x "$bin" ] || { echo "bench_maps not built" >&2; exit 1; }
command -v gmt >/dev/null || { echo "the gmt command line is missing (Debian package gmt)" >&2; exit 1; }
QT_QPA_PLATFORM=offscreen "$bin" "$build/bin/vexo"
