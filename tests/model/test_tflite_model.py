"""The flatbuffer reader and the reference interpreter on the pinned
selfie_segmentation.tflite (path in TESSAVO_SELFIE_TFLITE)."""

import os
import unittest

import numpy as np
import skimage.data
from PIL import Image

import tflite_flatbuffer
import tflite_reference

TFLITE = os.environ.get(
    "TESSAVO_SELFIE_TFLITE",
    os.path.expanduser("~/.cache/tessavo/selfie-segmentation-0.1.1675465747/selfie_segmentation.tflite"))


def astronaut_nchw():
    photo = Image.fromarray(skimage.data.astronaut()).resize((320, 320), Image.BILINEAR)
    return (np.asarray(photo, np.float64) / 255).transpose(2, 0, 1)[None]


class ModelFileTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(TFLITE, "rb") as f:
            cls.data = f.read()
        cls.model = tflite_flatbuffer.parse(cls.data)

    def test_operators_and_signature(self):
        self.assertEqual(self.model.opcode_counts, {
            "CONV_2D": 43, "DEPTHWISE_CONV_2D": 11, "ADD": 14, "MUL": 10, "RELU": 22,
            "HARD_SWISH": 11, "LOGISTIC": 11, "AVERAGE_POOL_2D": 10, "RESIZE_BILINEAR": 3,
            "Convolution2DTransposeBias": 1, "DEQUANTIZE": 110})
        (i,), (o,) = self.model.inputs, self.model.outputs
        self.assertEqual((self.model.tensors[i].name, self.model.tensors[i].shape), ("input_1", (1, 256, 256, 3)))
        self.assertEqual((self.model.tensors[o].name, self.model.tensors[o].shape), ("activation_10", (1, 256, 256, 1)))
        self.assertEqual(self.model.operators[-1].opcode, "LOGISTIC")

    def test_weights_are_float16_constants(self):
        for op in self.model.operators:
            if op.opcode == "DEQUANTIZE":
                source = self.model.tensors[op.inputs[0]]
                self.assertEqual(source.dtype, np.float16)
                self.assertIsNotNone(source.data)
                self.assertTrue(np.isfinite(source.data).all())

    def test_damaged_files_are_rejected(self):
        for name, data in [("not a model", b"GIF89a" + bytes(64)),
                           ("truncated", self.data[:len(self.data) // 3]),
                           ("empty", b"")]:
            with self.subTest(name):
                with self.assertRaises(tflite_flatbuffer.FlatbufferError):
                    tflite_flatbuffer.parse(data)


class ReferenceOnPhotoTest(unittest.TestCase):
    """Every operator's result is checked against the shape the file records
    while running; the scores must then outline the person in the photo."""

    def test_astronaut_is_foreground_and_sky_is_not(self):
        scores = tflite_reference.run_contract(tflite_flatbuffer.load(TFLITE), astronaut_nchw())
        self.assertEqual(scores.shape, (1, 1, 320, 320))
        s = scores[0, 0]
        self.assertTrue(((s >= 0) & (s <= 1)).all())
        self.assertGreater(s[50:90, 120:170].mean(), 0.9)   # face
        self.assertGreater(s[250:310, 60:260].mean(), 0.9)  # suit
        self.assertLess(s[0:40, 250:320].mean(), 0.1)       # top right, behind the head
        self.assertLess(s[0:40, 0:60].mean(), 0.1)          # top left


if __name__ == "__main__":
    unittest.main()
