#!/usr/bin/python3
"""Writes the inputs of the model agreement test and the reference
interpreter's results for them, as raw little-endian float32 files:
input_<case>.f32 (1x3x320x320), scores_<case>.f32 (1x1x320x320) and
logits_<case>.f32 (1x1x320x320, taken before the closing sigmoid)."""

import os
import sys

import numpy as np
import skimage.data
from PIL import Image

import tflite_flatbuffer
import tflite_reference

SIDE = 320


def cases():
    rng = np.random.default_rng(20261215)
    yield "random", rng.random((1, 3, SIDE, SIDE), dtype=np.float32)
    yield "grey", np.full((1, 3, SIDE, SIDE), 0.5, np.float32)
    photo = Image.fromarray(skimage.data.astronaut()).resize((SIDE, SIDE), Image.BILINEAR)
    yield "astronaut", (np.asarray(photo, np.float32) / 255).transpose(2, 0, 1)[None].copy()


def main(argv):
    if len(argv) != 3:
        print("usage: make_reference_data.py MODEL.tflite OUTPUT_DIR", file=sys.stderr)
        return 2
    model = tflite_flatbuffer.load(argv[1])
    os.makedirs(argv[2], exist_ok=True)
    for name, image in cases():
        image.astype("<f4").tofile(os.path.join(argv[2], f"input_{name}.f32"))
        for kind, logits in (("scores", False), ("logits", True)):
            values = tflite_reference.run_contract(model, image, SIDE, logits).astype("<f4")
            values.tofile(os.path.join(argv[2], f"{kind}_{name}.f32"))
            print(f"{name}: reference {kind} {values.min():.4g}..{values.max():.4g}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
