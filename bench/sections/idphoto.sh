#!/usr/bin/env bash
# Section "idphoto" (idphoto): one short-range face detection on a 512 x 512
# portrait, and a 12-MP JPEG portrait to a saved 一寸 JPEG (read, face, cut-out,
# placement, render, save). Medians with their spread over the repetitions.
set -euo pipefail

cmake --build "$BUILD" -j2 --target bench_idphoto face_models segmentation_model >/dev/null

echo "idphoto: writing test portraits" >&2
"$PYTHON" - "$WORK" <<'PY'
import sys
import skimage.data
from PIL import Image
out = sys.argv[1]
face = Image.fromarray(skimage.data.astronaut())
face.save(f"{out}/portrait_512.png")
canvas = Image.new("RGB", (4000, 3000), (128, 128, 128))
canvas.paste(face.resize((3000, 3000), Image.BICUBIC), (500, 0))
canvas.save(f"{out}/portrait_12mp.jpg", quality=90)
PY

run() {  # NAME REPETITIONS
  TESSAVO_BENCH_IMAGES="$WORK" "$BUILD/bin/bench_idphoto" --benchmark_filter="^$1(/|$)" \
    --benchmark_repetitions="$2" --benchmark_format=json >"$WORK/$1.json"
}
echo "idphoto: face detection" >&2
run face_detect 9
echo "idphoto: the one-face check (second faces included)" >&2
run single_face 9
echo "idphoto: 12-MP portrait to 一寸 JPEG" >&2
run idphoto_12mp 5

"$PYTHON" - "$WORK" <<'PY'
import json, statistics, sys
for name, target in (("face_detect", 5), ("single_face", None), ("idphoto_12mp", 2000)):
    with open(f"{sys.argv[1]}/{name}.json") as f:
        runs = [b for b in json.load(f)["benchmarks"] if b.get("run_type") == "iteration"]
    if not runs or any(b.get("error_occurred") for b in runs):
        sys.exit(f"idphoto: {name} failed")
    wall = [b["real_time"] for b in runs]
    cpu = [b["cpu_time"] for b in runs]
    print(f"{name}_ms: {statistics.median(wall):.2f}  # median of {len(wall)}, "
          f"min {min(wall):.2f} max {max(wall):.2f}, main-thread CPU {statistics.median(cpu):.2f} ms, "
          + (f"target < {target} ms" if target else "no target"))
PY
