"""The ncnn to ONNX converter: the pinned upscaler models' files, refusals,
the reference interpreter's operators, and agreement between ONNX Runtime
(through the ort_run helper, path in TESSAVO_ORT_RUN) and the reference on
small graphs of every operator and on the four real networks (two anime, two
general-photo), whose planted mistakes must be caught."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import skimage.data

import ncnn_model
import ncnn_reference
import ncnn_to_onnx

# Folders of ncnn models, separated by ":": the upscaler's and the photo ones.
MODELS = os.environ.get("TESSAVO_UPSCALER_MODELS", ":".join(
    os.path.expanduser(f"~/.cache/tessavo/{d}/models")
    for d in ("realesrgan-1.6.5", "photo-models-3.1.1"))).split(":")
ORT_RUN = os.environ.get("TESSAVO_ORT_RUN", "")
TOLERANCE = 1e-4  # of the output's largest magnitude; float32 against float64


def model_files(name):
    folder = next((d for d in MODELS if os.path.exists(os.path.join(d, name + ".param"))),
                  MODELS[0])
    return os.path.join(folder, name + ".param"), os.path.join(folder, name + ".bin")


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


class Graph:
    """Writes a small ncnn model: layer lines and the .bin beside them."""

    def __init__(self):
        self.lines = ["Input input 0 1 data 0=0"]
        self.blobs = 1
        self.bin = b""
        self.rng = np.random.default_rng(7)

    def layer(self, kind, name, ins, outs, params=""):
        self.lines.append(f"{kind} {name} {len(ins)} {len(outs)} {' '.join(ins + outs)} {params}")
        self.blobs += len(outs)

    def conv(self, name, src, dst, cin, cout, k=3, kh=None, params="4=1", fp16=True, bias=True):
        kh = kh or k
        w = self.rng.normal(0, 0.4, cout * cin * kh * k)
        if fp16:
            raw = w.astype("<f2").tobytes()
            self.bin += struct.pack("<I", ncnn_model.TAG_FP16) + raw + bytes(-len(raw) % 4)
        else:
            self.bin += struct.pack("<I", 0) + w.astype("<f4").tobytes()
        if bias:
            self.bin += self.rng.normal(0, 0.1, cout).astype("<f4").tobytes()
        self.layer("Convolution", name, [src], [dst],
                   f"0={cout} 1={k} 11={kh} 5={int(bias)} 6={w.size} {params}")

    def prelu(self, name, src, dst, count):
        self.bin += self.rng.uniform(-0.5, 0.5, count).astype("<f4").tobytes()
        self.layer("PReLU", name, [src], [dst], f"0={count}")

    def write(self, directory):
        param = os.path.join(directory, "g.param")
        with open(param, "w") as f:
            f.write(f"7767517\n{len(self.lines)} {self.blobs}\n" + "\n".join(self.lines) + "\n")
        binary = os.path.join(directory, "g.bin")
        with open(binary, "wb") as f:
            f.write(self.bin)
        return param, binary


def run_onnx(path, image, tmp):
    source, target = os.path.join(tmp, "in.f32"), os.path.join(tmp, "out.f32")
    image.astype("<f4").tofile(source)
    result = subprocess.run([ORT_RUN, path, source, str(image.shape[1]), str(image.shape[2]),
                             target], capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(result.stderr)
    shape = [int(v) for v in result.stdout.split()]
    return np.fromfile(target, "<f4").reshape(shape[1:])


def disagreement(actual, expected):
    if actual.shape != expected.shape:
        return float("inf")
    # A planted mistake in the 23-block network overflows to inf and NaN:
    # that is the largest disagreement, not none.
    if not (np.isfinite(actual).all() and np.isfinite(expected).all()):
        return float("inf")
    return float(np.abs(actual - expected).max() / max(1.0, np.abs(expected).max()))


def photo_crop(size):
    return skimage.data.astronaut()[100:100 + size, 180:180 + size].transpose(2, 0, 1) / 255.0


class ModelFilesTest(unittest.TestCase):
    def test_pinned_models_read_whole(self):
        expected = {
            "realesr-animevideov3-x4": {"Input": 1, "Split": 1, "Convolution": 18, "PReLU": 17,
                                        "PixelShuffle": 1, "Interp": 1, "BinaryOp": 1},
            "realesrgan-x4plus-anime": {"Input": 1, "Convolution": 96, "Split": 72,
                                        "Concat": 72, "Eltwise": 24, "BinaryOp": 1, "Interp": 2},
            "realesrgan-x4fast": {"Input": 1, "Split": 1, "Convolution": 34, "PReLU": 33,
                                  "PixelShuffle": 1, "Interp": 1, "BinaryOp": 1},
            "realesrgan-x4plus": {"Input": 1, "Convolution": 351, "Split": 276,
                                  "Concat": 276, "Eltwise": 92, "BinaryOp": 1, "Interp": 2},
        }
        fp16 = 0
        for name, counts in expected.items():
            with self.subTest(name):
                model = ncnn_model.load(*model_files(name))
                self.assertEqual(model.layer_counts(), counts)
                self.assertEqual(model.output_blob(), "output")
                kinds = [k for layer in model.layers for k in layer.weight_kinds.items()]
                fp16 += sum(kind == ("weight", "fp16") for kind in kinds)
                self.assertTrue(all(kind[1] == "fp32" for kind in kinds if kind[0] != "weight"))
        self.assertEqual(fp16, 18 + 96 + 34 + 351)

    def test_damaged_or_unknown_input_is_refused_by_name(self):
        param, binary = model_files("realesr-animevideov3-x4")
        text, data = read(param, "r"), read(binary)
        cases = [
            ("extra bytes", text, data + bytes(4), "4 bytes at the end"),
            ("truncated", text, data[:-2], "ends too early"),
            ("unknown layer", text.replace("PixelShuffle             DepthToSpace_35",
                                           "Deconvolution DepthToSpace_35"), data,
             "layer DepthToSpace_35: type Deconvolution is not supported"),
            ("int8 tag", text, struct.pack("<I", 0x000D4B38) + data[4:], "tag 0x000d4b38"),
            ("bad magic", text.replace("7767517", "7767516", 1), data, "bad magic"),
            ("missing layer line", text.rsplit("\n", 2)[0], data, "layers announced"),
        ]
        for name, t, d, message in cases:
            with self.subTest(name):
                with self.assertRaises(ncnn_model.NcnnError) as caught:
                    ncnn_model.read_model(t, d)
                self.assertIn(message, str(caught.exception))

    def test_converter_reports_refusal_and_writes_nothing(self):
        param, binary = model_files("realesr-animevideov3-x4")
        with tempfile.TemporaryDirectory() as tmp:
            broken = os.path.join(tmp, "broken.bin")
            with open(broken, "wb") as f:
                f.write(read(binary) + bytes(8))
            target = os.path.join(tmp, "out", "m.onnx")
            result = subprocess.run([sys.executable, ncnn_to_onnx.__file__, param, broken, target],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 1)
            self.assertIn("8 bytes at the end", result.stderr)
            self.assertFalse(os.path.exists(target))


class ReferenceOpsTest(unittest.TestCase):
    def test_pixel_shuffle_orders(self):
        x = np.arange(2 * 9 * 2 * 3, dtype=float).reshape(18, 2, 3)
        r, c, h, w = 3, 2, 2, 3
        # PyTorch's pixel_shuffle: channel index = c * r * r + row * r + column
        crd = x.reshape(c, r, r, h, w).transpose(0, 3, 1, 4, 2).reshape(c, h * r, w * r)
        dcr = x.reshape(r, r, c, h, w).transpose(2, 3, 0, 4, 1).reshape(c, h * r, w * r)
        np.testing.assert_array_equal(ncnn_reference.pixel_shuffle(x, 3, 0), crd)
        np.testing.assert_array_equal(ncnn_reference.pixel_shuffle(x, 3, 1), dcr)

    def test_conv_matches_direct_sum(self):
        rng = np.random.default_rng(1)
        x, wt, b = rng.normal(size=(2, 5, 6)), rng.normal(size=(3, 2, 3, 2)), rng.normal(size=3)
        got = ncnn_reference.conv2d(x, wt, b, (2, 1), (1, 2), (1, 0, 2, 1))
        padded = np.pad(x, ((0, 0), (1, 2), (0, 1)))
        want = np.zeros_like(got)
        for o in range(3):
            for i in range(got.shape[1]):
                for j in range(got.shape[2]):
                    window = padded[:, 2 * i:2 * i + 3, j:j + 3:2]
                    want[o, i, j] = (window * wt[o]).sum() + b[o]
        np.testing.assert_allclose(got, want, atol=1e-12)

    def test_resize_kernels(self):
        ramp = np.arange(6.0)[None, None, :].repeat(4, axis=1)
        # nearest repeats; linear keeps a ramp a ramp away from the clamped
        # edges; every kernel keeps a constant
        near = ncnn_reference.interp(ramp, 1, 1.0, 2.0, 0)
        np.testing.assert_array_equal(near[0, 0], np.repeat(np.arange(6.0), 2))
        up = ncnn_reference.interp(ramp, 2, 2.0, 2.0, 0)[0, 0]
        np.testing.assert_allclose(up[4:8], [1.75, 2.25, 2.75, 3.25], atol=1e-12)
        # Keys' cubic with a = -0.75 halfway between samples: the published taps
        taps = [ncnn_reference._cubic(t) for t in (1.5, 0.5, 0.5, 1.5)]
        np.testing.assert_allclose(taps, [-0.09375, 0.59375, 0.59375, -0.09375])
        for kind in (2, 3):
            flat = ncnn_reference.interp(np.full((1, 3, 5), 0.7), kind, 2.0, 2.0, 0)
            np.testing.assert_allclose(flat, 0.7, atol=1e-12)
        # cubic with a = -0.75 overshoots at a step; linear cannot
        step = np.array([[[0, 0, 0, 1, 1, 1.0]]])
        self.assertLess(ncnn_reference.interp(step, 3, 1.0, 2.0, 0).min(), -0.01)
        self.assertGreaterEqual(ncnn_reference.interp(step, 2, 1.0, 2.0, 0).min(), 0)


@unittest.skipUnless(ORT_RUN, "TESSAVO_ORT_RUN names the ONNX Runtime helper")
class AgreementTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def convert_and_compare(self, param, binary, image, plant=None):
        target = os.path.join(self.tmp.name, "m.onnx")
        ncnn_to_onnx.convert_files(param, binary, target, plant)
        expected = ncnn_reference.run(ncnn_model.load(param, binary), image)
        return disagreement(run_onnx(target, image, self.tmp.name), expected)

    def small_graphs(self):
        """Each graph exercises a group of operators and ends in blob "output"."""
        graphs = {}
        g = Graph()
        g.conv("c0", "data", "a", 3, 4, params="4=1 9=1")
        g.conv("c1", "a", "b", 4, 4, k=1, params="9=2 -23310=1,0.2", fp16=False)
        g.conv("c2", "b", "c", 4, 4, params="4=1 9=3 -23310=2,-0.3,0.4", bias=False)
        g.conv("c3", "c", "d", 4, 8, kh=1, params="14=0 4=1 16=0 15=2 9=4")
        g.conv("c4", "d", "e", 8, 4, params="3=2 13=1 2=2 4=2 14=2")
        g.prelu("p0", "e", "f", 4)
        g.prelu("p1", "f", "g", 1)
        g.conv("c5", "g", "output", 4, 3, k=1, params="")
        graphs["convolutions and activations"] = g
        g = Graph()
        g.conv("c0", "data", "a", 3, 12, k=1, params="")
        g.layer("Split", "s", ["a"], ["a0", "a1"])
        g.layer("PixelShuffle", "ps0", ["a0"], ["b"], "0=2")
        g.layer("PixelShuffle", "ps1", ["a1"], ["c"], "0=2 1=1")
        g.layer("BinaryOp", "sub", ["b", "c"], ["d"], "0=1")
        g.layer("Concat", "cat", ["b", "d"], ["e"], "0=0")
        g.conv("c1", "e", "f", 6, 3, k=1, params="")
        # one term straight from a convolution, one from a pixel shuffle
        g.layer("Eltwise", "ws", ["f", "b"], ["output"], "0=1 -23301=2,0.5,-2.0")
        graphs["pixel shuffle orders, subtract, concat, weighted sum"] = g
        g = Graph()
        g.layer("Split", "s", ["data"], ["x0", "x1", "x2", "x3"])
        g.layer("Interp", "near", ["x0"], ["n"], "0=1 1=2.0 2=2.0")
        g.layer("Interp", "lin", ["x1"], ["l"], "0=2 1=2.0 2=2.0")
        g.layer("Interp", "cub", ["x2"], ["c"], "0=3 1=2.0 2=2.0")
        g.layer("Interp", "lina", ["x3"], ["la"], "0=2 1=2.0 2=2.0 6=1")
        g.layer("Eltwise", "sum", ["n", "l", "c"], ["s1"], "0=1 -23301=3,0.2,1.0,-0.5")
        g.layer("Eltwise", "prod", ["s1", "la"], ["s2"], "0=0")
        g.layer("Eltwise", "max", ["s2", "n"], ["s3"], "0=2")
        g.layer("BinaryOp", "mul", ["s3"], ["s4"], "0=2 1=1 2=1.5")
        g.layer("BinaryOp", "max2", ["s4", "c"], ["output"], "0=4")
        graphs["resizes, weighted sums, products, scalars"] = g
        return graphs

    def test_every_operator_agrees_with_reference(self):
        image = photo_crop(9)
        for name, graph in self.small_graphs().items():
            with self.subTest(name):
                param, binary = graph.write(self.tmp.name)
                self.assertLess(self.convert_and_compare(param, binary, image), TOLERANCE)

    def test_real_networks_agree_and_planted_mistakes_are_caught(self):
        image = photo_crop(14)
        cases = [("realesr-animevideov3-x4", "dcr-pixel-shuffle"),
                 ("realesrgan-x4plus-anime", "swapped-eltwise-coefficients"),
                 ("realesrgan-x4fast", "dcr-pixel-shuffle"),
                 ("realesrgan-x4plus", "swapped-eltwise-coefficients")]
        for name, plant in cases:
            with self.subTest(name):
                files = model_files(name)
                self.assertLess(self.convert_and_compare(*files, image), TOLERANCE)
                self.assertGreater(self.convert_and_compare(*files, image, plant), 100 * TOLERANCE)

    def test_same_bytes_every_run(self):
        files = model_files("realesr-animevideov3-x4")
        first, second = (os.path.join(self.tmp.name, n) for n in ("a.onnx", "b.onnx"))
        ncnn_to_onnx.convert_files(*files, first)
        ncnn_to_onnx.convert_files(*files, second)
        self.assertEqual(read(first), read(second))


if __name__ == "__main__":
    unittest.main()
