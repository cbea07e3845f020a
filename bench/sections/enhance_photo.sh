#!/usr/bin/env bash
# Section "enhance_photo": the general-photo networks against the anime
# painter on real photos shrunk 4x, by PSNR and SSIM against the originals.
#   ENHANCE_PHOTO_MODELS (default "realesrgan-x4fast realesrgan-x4plus-anime";
#   add realesrgan-x4plus for the fine network), ENHANCE_PHOTO_KEEP=DIR keeps
#   the pictures
set -euo pipefail

cmake --build "$BUILD" -j2 --target enhance_cpu_run enhancement_models >/dev/null
echo "enhance_photo: four photos, two shrinks, each network" >&2
"$PYTHON" "$BENCH/enhance_photo_quality.py" "$BUILD" "$WORK" ${ENHANCE_PHOTO_KEEP:-}
