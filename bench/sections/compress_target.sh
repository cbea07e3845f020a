#!/usr/bin/env bash
# Section "compress_target": compression to a size (ffprobe, two passes, a
# retry if over) on clips made from ffmpeg's own sources: how close to the
# target, the SSIM against one-pass CRF of the same size, and the time
# against the same ffmpeg commands run bare, interleaved.
set -euo pipefail

cmake --build "$BUILD" -j2 --target compress_target_run >/dev/null
echo "compress_target: ${COMPRESS_TARGET_SECONDS:-20} s clips at 720p and 1080p" >&2
"$PYTHON" "$BENCH/compress_target_compare.py" "$BUILD/bin/compress_target_run" "$WORK" \
  "${COMPRESS_TARGET_ROUNDS:-3}" "${COMPRESS_TARGET_SECONDS:-20}"
