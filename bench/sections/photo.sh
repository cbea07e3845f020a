#!/usr/bin/env bash
# Section "photo" (images-bench): the cut-out's stages and JPEG decoding
# against Pillow/numpy, interleaved, and the peak memory of one cut-out.
set -euo pipefail

cmake --build "$BUILD" -j2 --target photo_bench_worker photo_cutout_run jpeg_raw_decode >/dev/null
model="$BUILD/share/tessavo/page/u2netp.onnx"
[ -f "$model" ] || { echo "photo: $model is missing; build the segmentation model first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "photo: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }

echo "photo: writing test photos" >&2
"$PYTHON" "$BENCH/pillow_stages.py" images "$WORK"

echo "photo: stages, ours and Pillow's interleaved" >&2
"$PYTHON" "$BENCH/photo_compare.py" "$BUILD/bin/photo_bench_worker" "$BUILD/bin/jpeg_raw_decode" \
  "$WORK" "${PHOTO_ROUNDS:-9}"

echo "photo: peak memory" >&2
peak_kb() {
  /usr/bin/time -v "$BUILD/bin/photo_cutout_run" "$1" 2>"$WORK/time.txt" >/dev/null
  awk -F': ' '/Maximum resident set size/ {print $2}' "$WORK/time.txt"
}
peak_24=$(peak_kb "$WORK/photo_24mp.jpg")
peak_tiny=$(peak_kb "$WORK/tiny.jpg")
awk -v big="$peak_24" -v tiny="$peak_tiny" 'BEGIN {
  printf "runtime_rss_mb: %.2f  # peak RSS of a 16 x 16 cut-out: what the runtime holds\n", tiny / 1024
  # Four times the 24-megapixel RGBA size plus what the runtime holds anyway.
  printf "peak_rss_24mp_budget_mb: %.2f\n", 4 * 6000 * 4000 * 4 / 1048576 + tiny / 1024
  printf "peak_rss_24mp_mb: %.2f  # peak RSS of one 24-MP JPEG -> cut-out -> temporary PNG\n", big / 1024
}'
