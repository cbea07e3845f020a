#!/usr/bin/python3
"""Writes what the face model agreement test needs, for each face network:
OUT/<model>/input_<case>.f32 (1x3xHxW), OUT/<model>/output<k>_<case>.f32 (the
reference interpreter's outputs, TFLite layout), all raw little-endian
float32, and OUT/<model>_<mistake>.onnx: conversions with a planted mistake
that the test must reject."""

import os
import sys

import numpy as np
import skimage.data
from PIL import Image

import tflite_flatbuffer
import tflite_reference
import tflite_to_onnx

# model -> (input range, which part of the astronaut photo shows a face)
MODELS = {
    "face_detection_short_range": ((-1.0, 1.0), None),
    "face_detection_full_range": ((-1.0, 1.0), None),
    "face_landmark": ((0.0, 1.0), (100, 10, 300, 210)),  # left, top, right, bottom
}

MISTAKES = {
    "flipped_padding": dict(flip_same_padding=True),
    "reshape_nchw": dict(reshape_nchw=True),
    "pad_channels_first": dict(pad_channels_first=True),
}


def mistakes_for(model):
    names = ["flipped_padding", "pad_channels_first"]
    if "RESHAPE" in model.opcode_counts:
        names.append("reshape_nchw")
    return names


def cases(side, value_range, face_box):
    lo, hi = value_range
    rng = np.random.default_rng(20261216)
    yield "random", rng.uniform(lo, hi, (1, 3, side, side)).astype(np.float32)
    yield "grey", np.full((1, 3, side, side), (lo + hi) / 2, np.float32)
    photo = Image.fromarray(skimage.data.astronaut())
    if face_box:
        photo = photo.crop(face_box)
    photo = photo.resize((side, side), Image.BILINEAR)
    x = np.asarray(photo, np.float32) / 255 * (hi - lo) + lo
    yield "astronaut", x.transpose(2, 0, 1)[None].copy()


def main(argv):
    if len(argv) != 3:
        print("usage: make_face_model_data.py MODELS_DIR OUTPUT_DIR", file=sys.stderr)
        return 2
    source_dir, out_dir = argv[1:]
    for name, (value_range, face_box) in MODELS.items():
        source = os.path.join(source_dir, name + ".tflite")
        model = tflite_flatbuffer.load(source)
        side = model.tensors[model.inputs[0]].shape[1]
        directory = os.path.join(out_dir, name)
        os.makedirs(directory, exist_ok=True)
        for case, image in cases(side, value_range, face_box):
            image.astype("<f4").tofile(os.path.join(directory, f"input_{case}.f32"))
            for k, values in enumerate(tflite_reference.run_network(model, image)):
                values.astype("<f4").tofile(os.path.join(directory, f"output{k}_{case}.f32"))
                print(f"{name} {case}: output {k} {values.min():.4g}..{values.max():.4g}")
        for mistake in mistakes_for(model):
            tflite_to_onnx.convert_file(source, os.path.join(out_dir, f"{name}_{mistake}.onnx"),
                                        resize=False, **MISTAKES[mistake])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
