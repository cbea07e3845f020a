#!/usr/bin/python3
"""Converts the .tflite into the variants the agreement test needs besides
the shipped model: logits.onnx (closing sigmoid left out), and
flipped_padding.onnx / flipped_padding_logits.onnx, which carry a planted
mistake (SAME padding on the wrong side) that the test must reject."""

import os
import sys

import tflite_to_onnx

VARIANTS = {
    "logits.onnx": dict(output_logits=True),
    "flipped_padding.onnx": dict(flip_same_padding=True),
    "flipped_padding_logits.onnx": dict(flip_same_padding=True, output_logits=True),
}


def main(argv):
    if len(argv) != 3:
        print("usage: make_model_variants.py MODEL.tflite OUTPUT_DIR", file=sys.stderr)
        return 2
    for name, options in VARIANTS.items():
        tflite_to_onnx.convert_file(argv[1], os.path.join(argv[2], name), **options)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
