#!/usr/bin/env bash
# Section "idphoto_memory": peak memory and time of preparing one large photo
# for an ID photo (the dialog's and the batch's path), decoded whole against
# decoded reduced, interleaved round by round; both sides must agree on the
# outcome (the same error, or the same face within a thousandth of the photo).
set -euo pipefail

cmake --build "$BUILD" -j2 --target idphoto_prepare_run face_models segmentation_model >/dev/null
[ -x /usr/bin/time ] || { echo "idphoto_memory: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }

echo "idphoto_memory: writing photos (a 169-MP RGBA PNG takes a while)" >&2
"$PYTHON" - "$WORK" <<'PY'
import sys
import numpy as np
import skimage.data
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
out = sys.argv[1]
# no face: smooth colour ramps with alpha, 15000 x 11300
w, h = 15000, 11300
x = np.arange(w, dtype=np.float32)[None, :]
y = np.arange(h, dtype=np.float32)[:, None]
pixels = np.empty((h, w, 4), np.uint8)
for c in range(3):
    pixels[:, :, c] = ((x * (0.5 + 0.2 * c) + y * 0.01 * (c + 1)) % 256).astype(np.uint8)
pixels[:, :, 3] = (y * 255 / h).astype(np.uint8)
Image.fromarray(pixels, "RGBA").save(f"{out}/noface_169mp.png", compress_level=1)
del pixels
# a face filling the photo, 6144 x 6144
face = Image.fromarray(skimage.data.astronaut()).resize((6144, 6144), Image.LANCZOS)
face.save(f"{out}/face_38mp.png", compress_level=1)
face.save(f"{out}/face_38mp.jpg", quality=92)
PY

"$PYTHON" - "$BUILD/bin/idphoto_prepare_run" "$WORK" "${IDPHOTO_MEMORY_ROUNDS:-5}" <<'PY'
import statistics
import subprocess
import sys
run, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])

def once(args):
    p = subprocess.run(["/usr/bin/time", "-f", "%M %e", run] + args, capture_output=True, text=True)
    rss_kb, secs = p.stderr.strip().splitlines()[-1].split()
    return p.stdout.strip(), int(rss_kb) / 1024, float(secs)

def outcome(line):
    # the face as fractions of the photo, or the error text
    if line.startswith("error:"):
        return line
    return [float(v) for v in line.split("face ")[1].split(",")[0].split()]

for name in ["noface_169mp.png", "face_38mp.png", "face_38mp.jpg"]:
    sides = {"whole": [], "reduced": []}
    for r in range(rounds):
        for side in (["whole", "reduced"] if r % 2 == 0 else ["reduced", "whole"]):
            args = (["--whole"] if side == "whole" else []) + [f"{work}/{name}"]
            sides[side].append(once(args))
    a, b = outcome(sides["whole"][0][0]), outcome(sides["reduced"][0][0])
    same = a == b if isinstance(a, str) else all(abs(p - q) < 1e-3 for p, q in zip(a, b))
    if not same:
        raise SystemExit(f"idphoto_memory: {name}: outcomes differ: {a} / {b}")
    for side, runs in sides.items():
        rss = [x[1] for x in runs]
        secs = [x[2] for x in runs]
        key = name.replace(".", "_")
        print(f"idphoto_peak_rss_mb_{key}_{side}: {statistics.median(rss):.1f}"
              f"  # min {min(rss):.1f} max {max(rss):.1f}; wall median {statistics.median(secs):.2f} s"
              f" (min {min(secs):.2f} max {max(secs):.2f}), {rounds} rounds interleaved")
PY
