#!/usr/bin/env bash
# Section "enhance" (cpu-enhance): the in-process enhancement engine against
# realesrgan-ncnn-vulkan on this machine's Vulkan device, interleaved on the
# same crop of a real photo, its share of the FMA peak, its agreement with the
# tool, and its peak memory on a 2-MP photo. The tool on Mesa's llvmpipe is
# very slow: a 256 x 256 round of the anime network takes minutes.
#   ENHANCE_ROUNDS (default 3), ENHANCE_CROP (default 256),
#   ENHANCE_MODELS (default both networks), ENHANCE_PEAK_RSS=0 leaves out the
#   2-MP memory run (so the slow anime rounds can run on their own),
#   ENHANCE_12MP=1 adds the peak memory of a 12-MP photo at 2x with the fast
#   photo network (many minutes of CPU)
set -euo pipefail

cmake --build "$BUILD" -j2 --target enhance_cpu_run fma_peak enhancement_models >/dev/null
[ -x /usr/bin/time ] || { echo "enhance: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }

echo "enhance: engines interleaved" >&2
PYTHONPATH="$BENCH/../tools/model:$PYTHONPATH" "$PYTHON" "$BENCH/enhance_compare.py" \
  "$BUILD" "$WORK" "${ENHANCE_ROUNDS:-3}" "${ENHANCE_CROP:-256}" ${ENHANCE_MODELS:-}
[ "${ENHANCE_PEAK_RSS:-1}" = 0 ] && exit 0

echo "enhance: peak memory of a 2-MP photo with the anime network" >&2
"$PYTHON" -c "import sys, skimage.data, PIL.Image
PIL.Image.fromarray(skimage.data.astronaut()).resize((1632, 1224), PIL.Image.BICUBIC).save(sys.argv[1])" \
  "$WORK/photo_2mp.png"
/usr/bin/time -v "$BUILD/bin/enhance_cpu_run" realesrgan-x4plus-anime "$WORK/photo_2mp.png" \
  "$WORK/photo_2mp_x4.png" >"$WORK/run.txt" 2>"$WORK/time.txt"
awk -F': ' -v secs="$(cut -d' ' -f1 "$WORK/run.txt")" '/Maximum resident set size/ {
  printf "enhance_cpu_peak_rss_mb: %.1f  # 1632 x 1224 -> 6528 x 4896, anime network, %s s\n", $2 / 1024, secs }' \
  "$WORK/time.txt"
[ "${ENHANCE_12MP:-0}" = 1 ] || exit 0

echo "enhance: peak memory of a 12-MP photo at 2x with the fast photo network" >&2
"$PYTHON" -c "import sys, skimage.data, PIL.Image
PIL.Image.fromarray(skimage.data.astronaut()).resize((4000, 3000), PIL.Image.BICUBIC).save(sys.argv[1])" \
  "$WORK/photo_12mp.png"
/usr/bin/time -v "$BUILD/bin/enhance_cpu_run" realesrgan-x4fast "$WORK/photo_12mp.png" \
  "$WORK/photo_12mp_x2.png" 2 >"$WORK/run.txt" 2>"$WORK/time.txt"
awk -F': ' -v secs="$(cut -d' ' -f1 "$WORK/run.txt")" '/Maximum resident set size/ {
  printf "enhance_photo_12mp_2x_peak_rss_mb: %.1f  # 4000 x 3000 -> 8000 x 6000, fast photo network, %s s\n", $2 / 1024, secs }' \
  "$WORK/time.txt"
