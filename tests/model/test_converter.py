"""The .tflite to ONNX converter: repeatable output, the cut-out model's
interface, and the deliberate padding mistake the agreement test relies on.
Numerical agreement itself is checked through ONNX Runtime elsewhere."""

import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import onnx
from onnx import numpy_helper

import tflite_flatbuffer
import tflite_to_onnx

TFLITE = os.environ.get(
    "TESSAVO_SELFIE_TFLITE",
    os.path.expanduser("~/.cache/tessavo/selfie-segmentation-0.1.1675465747/selfie_segmentation.tflite"))
CONVERTER = tflite_to_onnx.__file__


def convert(target, *extra):
    return subprocess.run([sys.executable, CONVERTER, TFLITE, target, *extra],
                          capture_output=True, text=True)


class ConversionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.path = os.path.join(cls.tmp.name, "sub", "u2netp.onnx")
        cls.flipped_path = os.path.join(cls.tmp.name, "flipped.onnx")
        for path, extra in [(cls.path, []), (cls.flipped_path, ["--flip-same-padding"])]:
            result = convert(path, *extra)
            if result.returncode != 0:
                raise AssertionError(result.stderr)
        cls.model = onnx.load(cls.path)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_same_bytes_every_run(self):
        again = os.path.join(self.tmp.name, "again.onnx")
        self.assertEqual(convert(again).returncode, 0)
        with open(self.path, "rb") as a, open(again, "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertEqual(os.listdir(os.path.dirname(self.path)), ["u2netp.onnx"])  # no temporaries left

    def test_model_contract(self):
        onnx.checker.check_model(self.model, full_check=True)
        graph = self.model.graph
        self.assertEqual(len(graph.input), 1)
        dims = lambda v: [d.dim_value for d in v.type.tensor_type.shape.dim]
        self.assertEqual(graph.input[0].type.tensor_type.elem_type, onnx.TensorProto.FLOAT)
        self.assertEqual(dims(graph.input[0]), [1, 3, 320, 320])
        self.assertEqual(dims(graph.output[0]), [1, 1, 320, 320])
        inferred = onnx.shape_inference.infer_shapes(self.model, strict_mode=True)
        self.assertEqual(dims(inferred.graph.output[0]), [1, 1, 320, 320])

    def test_resizes_frame_the_network_and_no_sigmoid_is_added(self):
        nodes = self.model.graph.node
        first, last = nodes[0], nodes[-1]
        for node in (first, last):
            attrs = {a.name: a for a in node.attribute}
            self.assertEqual(node.op_type, "Resize")
            self.assertEqual(attrs["mode"].s, b"linear")
            self.assertEqual(attrs["coordinate_transformation_mode"].s, b"half_pixel")
        self.assertEqual(first.input[0], "input")
        self.assertEqual(last.output[0], "output")
        producer = {o: n for n in nodes for o in n.output}[last.input[0]]
        self.assertEqual(producer.op_type, "Sigmoid")
        self.assertEqual(sum(n.op_type == "Sigmoid" for n in nodes), 11)  # the network's own LOGISTICs
        sizes = {i.name: numpy_helper.to_array(i) for i in self.model.graph.initializer}
        self.assertEqual(list(sizes[first.input[3]]), [1, 3, 256, 256])

    def test_every_weight_is_float32_and_every_operator_is_lowered(self):
        types = sorted({n.op_type for n in self.model.graph.node})
        self.assertEqual(types, ["Add", "Conv", "ConvTranspose", "GlobalAveragePool", "HardSwish",
                                 "Mul", "Relu", "Resize", "Sigmoid"])
        weights = [i for i in self.model.graph.initializer if i.data_type != onnx.TensorProto.INT64]
        self.assertTrue(all(i.data_type == onnx.TensorProto.FLOAT for i in weights))
        convs = [n for n in self.model.graph.node if n.op_type == "Conv"]
        self.assertEqual(len(convs), 43 + 11)
        grouped = [n for n in convs if any(a.name == "group" and a.i > 1 for a in n.attribute)]
        self.assertEqual(len(grouped), 11)

    def test_flipped_padding_moves_only_the_odd_pixel(self):
        def pads(model):
            return [list(next(a.ints for a in n.attribute if a.name == "pads"))
                    for n in model.graph.node if n.op_type == "Conv"]

        right, wrong = pads(self.model), pads(onnx.load(self.flipped_path))
        changed = [(r, w) for r, w in zip(right, wrong) if r != w]
        # the stride-2 convolutions: 3x3 on 256, 128 and 64, 5x5 on 32
        self.assertEqual(changed, [([0, 0, 1, 1], [1, 1, 0, 0]), ([0, 0, 1, 1], [1, 1, 0, 0]),
                                   ([0, 0, 1, 1], [1, 1, 0, 0]), ([1, 1, 2, 2], [2, 2, 1, 1])])

    def test_logits_variant_drops_only_the_closing_sigmoid(self):
        path = os.path.join(self.tmp.name, "logits.onnx")
        self.assertEqual(convert(path, "--output-logits").returncode, 0)
        nodes = onnx.load(path).graph.node
        producer = {o: n for n in nodes for o in n.output}[nodes[-1].input[0]]
        self.assertEqual(producer.op_type, "ConvTranspose")
        self.assertEqual(sum(n.op_type == "Sigmoid" for n in nodes), 10)
        self.assertEqual(len(nodes), len(self.model.graph.node) - 1)

    def test_unreadable_input_fails_cleanly(self):
        bogus = os.path.join(self.tmp.name, "bogus.tflite")
        with open(bogus, "wb") as f:
            f.write(b"\0" * 64)
        target = os.path.join(self.tmp.name, "bogus.onnx")
        for source in (bogus, os.path.join(self.tmp.name, "missing.tflite")):
            with self.subTest(source=source):
                result = subprocess.run([sys.executable, CONVERTER, source, target],
                                        capture_output=True, text=True)
                self.assertEqual(result.returncode, 1)
                self.assertIn(source, result.stderr)
                self.assertFalse(os.path.exists(target))


class PaddingTest(unittest.TestCase):
    def test_tf_same_pads(self):
        for size, kernel, stride, expected in [(256, 3, 2, (0, 1)), (32, 5, 2, (1, 2)),
                                               (16, 5, 1, (2, 2)), (15, 3, 2, (1, 1)),
                                               (128, 1, 1, (0, 0))]:
            with self.subTest(size=size, kernel=kernel, stride=stride):
                self.assertEqual(tflite_to_onnx.tf_same_pads(size, kernel, stride, 1), expected)
                flipped = tflite_to_onnx.tf_same_pads(size, kernel, stride, 1, flip=True)
                self.assertEqual(flipped, expected[::-1])


class UnsupportedTest(unittest.TestCase):
    def test_unknown_operator_and_activation_are_refused(self):
        model = tflite_flatbuffer.load(TFLITE)
        model.operators[1].opcode = "SOFTMAX"
        with self.assertRaisesRegex(tflite_to_onnx.ConversionError, "SOFTMAX"):
            tflite_to_onnx.Converter(model, 320).convert("")
        converter = tflite_to_onnx.Converter(tflite_flatbuffer.load(TFLITE), 320)
        with self.assertRaisesRegex(tflite_to_onnx.ConversionError, "activation 4"):
            converter._activation(4, "a", "b", "tanh")  # TANH has no lowering


FACE_DIR = os.environ.get("TESSAVO_FACE_MODELS_DIR",
                          os.path.expanduser("~/.cache/tessavo/face-models-1"))


class FaceConversionTest(unittest.TestCase):
    """The face networks converted as they are: several outputs in TFLite
    layout, no resize, and the layout operators lowered."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.models = {}
        for name in ("face_detection_short_range", "face_detection_full_range", "face_landmark"):
            target = os.path.join(cls.tmp.name, name + ".onnx")
            tflite_to_onnx.convert_file(os.path.join(FACE_DIR, name + ".tflite"), target,
                                        resize=False)
            cls.models[name] = onnx.load(target)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_interfaces(self):
        dims = lambda v: [d.dim_value for d in v.type.tensor_type.shape.dim]
        for name, side, outputs in [
                ("face_detection_short_range", 128, [[1, 896, 16], [1, 896, 1]]),
                ("face_detection_full_range", 192, [[1, 2304, 16], [1, 2304, 1]]),
                ("face_landmark", 192, [[1, 1, 1, 1404], [1, 1, 1, 1]])]:
            with self.subTest(name):
                model = self.models[name]
                inferred = onnx.shape_inference.infer_shapes(model, strict_mode=True)
                self.assertEqual([dims(i) for i in model.graph.input], [[1, 3, side, side]])
                self.assertEqual([dims(o) for o in inferred.graph.output], outputs)
                self.assertFalse(any(n.op_type == "Resize" and n.input[0] == "input"
                                     for n in model.graph.node))

    def test_layout_operators(self):
        short = self.models["face_detection_short_range"]
        types = sorted({n.op_type for n in short.graph.node})
        self.assertEqual(types, ["Add", "Concat", "Conv", "MaxPool", "Pad", "Relu", "Reshape",
                                 "Transpose"])
        # every Reshape reads an NHWC view of its 4-D input
        for node in short.graph.node:
            if node.op_type == "Reshape":
                producer = {o: n for n in short.graph.node for o in n.output}[node.input[0]]
                self.assertEqual(producer.op_type, "Transpose")
                self.assertEqual(list(producer.attribute[0].ints), [0, 2, 3, 1])
        # PAD adds channels at the end only: ONNX pads are [n, c, h, w] begins then ends
        init = {i.name: numpy_helper.to_array(i) for i in short.graph.initializer}
        pads = [list(init[n.input[1]]) for n in short.graph.node if n.op_type == "Pad"]
        self.assertEqual(pads[0], [0, 0, 0, 0, 0, 4, 0, 0])
        self.assertTrue(all(p[:5] == [0] * 5 and p[6:] == [0, 0] for p in pads))
        concat = [n for n in short.graph.node if n.op_type == "Concat"]
        self.assertEqual([a.i for n in concat for a in n.attribute if a.name == "axis"], [1, 1])
        landmark_types = {n.op_type for n in self.models["face_landmark"].graph.node}
        self.assertIn("PRelu", landmark_types)
        self.assertIn("MaxPool", landmark_types)
        self.assertIn("Resize", {n.op_type for n in self.models["face_detection_full_range"].graph.node})

    def test_planted_mistakes_change_the_graph(self):
        source = os.path.join(FACE_DIR, "face_detection_short_range.tflite")
        for option in ("reshape_nchw", "pad_channels_first", "flip_same_padding"):
            with self.subTest(option):
                target = os.path.join(self.tmp.name, option + ".onnx")
                tflite_to_onnx.convert_file(source, target, resize=False, **{option: True})
                wrong = onnx.load(target)
                self.assertNotEqual(wrong.graph.SerializeToString(),
                                    self.models["face_detection_short_range"].graph.SerializeToString())


if __name__ == "__main__":
    unittest.main()
