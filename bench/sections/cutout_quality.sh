#!/usr/bin/env bash
# Section "cutout_quality": the cut-out's edge before and after the edge
# refinement, against a closed-form matte, on real photos from Debian
# packages; with before | after | reference crops to look at.
set -euo pipefail

cmake --build "$BUILD" -j2 --target cutout_quality_run >/dev/null
model="$BUILD/share/tessavo/page/u2netp.onnx"
[ -f "$model" ] || { echo "cutout_quality: $model is missing; build the segmentation model first" >&2; exit 1; }
pictures="${CUTOUT_QUALITY_PICTURES:-$BUILD/cutout_quality}"
"$PYTHON" "$BENCH/cutout_quality.py" "$BUILD/bin/cutout_quality_run" "$WORK" "$pictures"
