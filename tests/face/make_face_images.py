#!/usr/bin/python3
"""Writes the face test photos from scikit-image's sample data into OUT:
astronaut.png and camera.png (one face each), and lfw/face_NNN.png and
lfw/other_NNN.png from its LFW subset of 25 x 25 crops when it is installed."""

import os
import sys

import numpy as np
import skimage.data
from PIL import Image


def main(argv):
    if len(argv) != 2:
        print("usage: make_face_images.py OUTPUT_DIR", file=sys.stderr)
        return 2
    out = argv[1]
    os.makedirs(os.path.join(out, "lfw"), exist_ok=True)
    Image.fromarray(skimage.data.astronaut()).save(os.path.join(out, "astronaut.png"))
    Image.fromarray(skimage.data.camera()).save(os.path.join(out, "camera.png"))
    try:
        crops = skimage.data.lfw_subset()  # 100 faces, then 100 other crops
    except Exception as e:  # optional data: the test skips that part without it
        print(f"no LFW subset: {e}")
        return 0
    for i, crop in enumerate(crops):
        name = f"face_{i:03d}.png" if i < 100 else f"other_{i - 100:03d}.png"
        Image.fromarray((np.clip(crop, 0, 1) * 255).round().astype(np.uint8)).save(
            os.path.join(out, "lfw", name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
