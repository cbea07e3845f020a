"""Independent reference for the photo tests, computed with Pillow and numpy.

  resize IN OUT WIDTH HEIGHT        Pillow's BILINEAR resize of IN
  cutout KIND IN OUT [R G B]        the cut-out of IN for a test model KIND
                                    (copy_red, flat, narrow), pasted onto the
                                    colour R G B when one is given
  composite IN OUT R G B            IN (with its alpha) pasted onto R G B
  png_check DIR                     every DIR/NAME.png read back as NAME.raw in the
                                    mode NAME.mode; prints NAME and the size of the
                                    same pixels at zlib level 1 (adaptive filters)
"""
import glob
import io
import os
import sys

import numpy as np
from PIL import Image

N = 320


def scores_for(kind, rgb_small):
    x = np.asarray(rgb_small).astype(np.float32) / np.float32(255.0)
    if kind == "copy_red":
        return x[:, :, 0]
    if kind == "flat":
        return np.full((N, N), 0.5, dtype=np.float32)
    if kind == "narrow":
        return x[:, :, 0] * np.float32(0.2)
    raise SystemExit(f"unknown model kind {kind}")


def cutout(kind, src, dst, color):
    image = Image.open(src).convert("RGB")
    small = image.resize((N, N), Image.BILINEAR)
    p = scores_for(kind, small)
    lo, hi = p.min(), p.max()
    # Every step in float32, as the engine does.
    denominator = np.float32(hi - lo) + np.float32(1e-08)
    mask = ((p - lo) / denominator * np.float32(255)).astype(np.uint8)
    alpha = Image.fromarray(mask, mode="L").resize(image.size, Image.BILINEAR)
    result = image.copy()
    result.putalpha(alpha)
    if color is not None:
        canvas = Image.new("RGB", result.size, color)
        canvas.paste(result, (0, 0), result)
        result = canvas
    result.save(dst)


def png_check(folder):
    """Decodes every NAME.png in the folder, fails unless its mode and pixels
    are those of NAME.mode and NAME.raw, and prints NAME and the size of the
    same pixels saved at zlib level 1 with adaptive filters."""
    for path in sorted(glob.glob(f"{folder}/*.png")):
        stem = path[:-4]
        with open(stem + ".mode") as f:
            mode = f.read()
        with open(stem + ".raw", "rb") as f:
            raw = f.read()
        image = Image.open(path)
        image.load()
        if image.mode != mode or image.tobytes() != raw:
            raise SystemExit(f"{path}: Pillow reads {image.mode} pixels that differ")
        out = io.BytesIO()
        image.save(out, format="PNG", compress_level=1)
        print(os.path.basename(stem), len(out.getvalue()))


def main(argv):
    if argv[1] == "resize":
        Image.open(argv[2]).resize((int(argv[4]), int(argv[5])), Image.BILINEAR).save(argv[3])
    elif argv[1] == "composite":
        image = Image.open(argv[2]).convert("RGBA")
        canvas = Image.new("RGB", image.size, tuple(int(v) for v in argv[4:7]))
        canvas.paste(image, (0, 0), image)
        canvas.save(argv[3])
    elif argv[1] == "png_check":
        png_check(argv[2])
    elif argv[1] == "cutout":
        color = tuple(int(v) for v in argv[5:8]) if len(argv) >= 8 else None
        cutout(argv[2], argv[3], argv[4], color)
    else:
        raise SystemExit(__doc__)


main(sys.argv)
