"""Each operator of the reference interpreter against a plain loop written
from the TFLite kernel's definition, plus small hand-worked cases."""

import itertools
import unittest

import numpy as np

import tflite_reference as ref
import tflite_reference_layout as layout

RNG = np.random.default_rng(7)


def tf_same_before(size, kernel, stride):
    out = -(-size // stride)
    return max((out - 1) * stride + kernel - size, 0) // 2, out


def loop_conv(x, w, bias, stride, padding, depthwise=False, multiplier=1):
    n, h, wd, c = x.shape
    kh, kw = w.shape[1:3]
    if padding == "SAME":
        top, oh = tf_same_before(h, kh, stride[0])
        left, ow = tf_same_before(wd, kw, stride[1])
    else:
        top = left = 0
        oh, ow = (h - kh) // stride[0] + 1, (wd - kw) // stride[1] + 1
    channels = c * multiplier if depthwise else w.shape[0]
    out = np.zeros((n, oh, ow, channels))
    for b, oy, ox, o in itertools.product(range(n), range(oh), range(ow), range(channels)):
        total = bias[o]
        for ky, kx in itertools.product(range(kh), range(kw)):
            iy, ix = oy * stride[0] + ky - top, ox * stride[1] + kx - left
            if 0 <= iy < h and 0 <= ix < wd:
                if depthwise:
                    total += x[b, iy, ix, o // multiplier] * w[0, ky, kx, o]
                else:
                    total += sum(x[b, iy, ix, i] * w[o, ky, kx, i] for i in range(c))
        out[b, oy, ox, o] = total
    return out


def loop_transpose_conv(x, w, bias, stride, same):
    """MediaPipe's kernel: every input pixel adds its kernel-weighted value
    to the block it covers, shifted up-left by half the padding."""
    n, h, wd, c = x.shape
    o_count, kh, kw, _ = w.shape
    pad_h = max(0, kh - (h - 1) % stride[0] - 1) if same else 0
    pad_w = max(0, kw - (wd - 1) % stride[1] - 1) if same else 0
    oh, ow = stride[0] * (h - 1) + kh - pad_h, stride[1] * (wd - 1) + kw - pad_w
    out = np.zeros((n, oh, ow, o_count)) + bias
    for b, iy, ix, i in itertools.product(range(n), range(h), range(wd), range(c)):
        for ky, kx, o in itertools.product(range(kh), range(kw), range(o_count)):
            y = iy * stride[0] - pad_h // 2 + ky
            xx = ix * stride[1] - pad_w // 2 + kx
            if 0 <= y < oh and 0 <= xx < ow:
                out[b, y, xx, o] += x[b, iy, ix, i] * w[o, ky, kx, i]
    return out


def loop_resize(x, oh, ow, align_corners, half_pixel):
    n, h, wd, c = x.shape
    out = np.zeros((n, oh, ow, c))

    def source(i, size, out_size):
        if align_corners and out_size > 1:
            scale = (size - 1) / (out_size - 1)
        else:
            scale = size / out_size
        s = (i + 0.5) * scale - 0.5 if half_pixel else i * scale
        lo = max(int(np.floor(s)), 0)
        hi = min(int(np.ceil(s)), size - 1)
        return lo, hi, s - lo

    for y in range(oh):
        y0, y1, fy = source(y, h, oh)
        for xx in range(ow):
            x0, x1, fx = source(xx, wd, ow)
            out[:, y, xx, :] = (x[:, y0, x0] * (1 - fy) * (1 - fx) + x[:, y0, x1] * (1 - fy) * fx
                                + x[:, y1, x0] * fy * (1 - fx) + x[:, y1, x1] * fy * fx)
    return out


class ConvolutionTest(unittest.TestCase):
    def test_conv2d_matches_loop(self):
        for stride, padding, size, kernel in [((1, 1), "SAME", (5, 6), 3), ((2, 2), "SAME", (6, 7), 3),
                                              ((2, 1), "VALID", (7, 5), 3), ((2, 2), "SAME", (8, 8), 5),
                                              ((1, 1), "VALID", (4, 4), 1)]:
            with self.subTest(stride=stride, padding=padding, size=size, kernel=kernel):
                x = RNG.standard_normal((1, *size, 3))
                w = RNG.standard_normal((4, kernel, kernel, 3))
                b = RNG.standard_normal(4)
                np.testing.assert_allclose(ref.conv2d(x, w, b, stride, padding),
                                           loop_conv(x, w, b, stride, padding), rtol=1e-12, atol=1e-12)

    def test_same_padding_puts_the_odd_pixel_at_the_end(self):
        # 4x4 ramp, 3x3 box filter, stride 2: the windows cover rows/cols
        # {0,1,2} and {2,3}, their third row/column lying past the end
        x = np.arange(16, dtype=np.float64).reshape(1, 4, 4, 1)
        y = ref.conv2d(x, np.ones((1, 3, 3, 1)), np.zeros(1), (2, 2), "SAME")
        np.testing.assert_array_equal(y[0, :, :, 0], [[45, 39], [66, 50]])

    def test_depthwise_matches_loop(self):
        for multiplier, stride, kernel in [(1, (1, 1), 3), (1, (2, 2), 5), (2, (2, 2), 3)]:
            with self.subTest(multiplier=multiplier, stride=stride, kernel=kernel):
                x = RNG.standard_normal((1, 7, 6, 3))
                w = RNG.standard_normal((1, kernel, kernel, 3 * multiplier))
                b = RNG.standard_normal(3 * multiplier)
                np.testing.assert_allclose(
                    ref.depthwise_conv2d(x, w, b, stride, "SAME", multiplier),
                    loop_conv(x, w, b, stride, "SAME", depthwise=True, multiplier=multiplier),
                    rtol=1e-12, atol=1e-12)

    def test_transpose_conv_matches_loop(self):
        for size, kernel, stride, same in [((4, 4), 2, (2, 2), True), ((3, 5), 3, (2, 2), True),
                                           ((4, 3), 4, (2, 2), True), ((3, 3), 3, (2, 1), False)]:
            with self.subTest(size=size, kernel=kernel, stride=stride, same=same):
                x = RNG.standard_normal((1, *size, 3))
                w = RNG.standard_normal((2, kernel, kernel, 3))
                b = RNG.standard_normal(2)
                np.testing.assert_allclose(ref.transpose_conv_bias(x, w, b, stride, same),
                                           loop_transpose_conv(x, w, b, stride, same),
                                           rtol=1e-12, atol=1e-12)

    def test_transpose_conv_kernel_is_not_flipped(self):
        x = np.zeros((1, 2, 2, 1))
        x[0, 0, 0, 0] = 1
        w = np.array([1.0, 2, 3, 4]).reshape(1, 2, 2, 1)
        y = ref.transpose_conv_bias(x, w, np.zeros(1), (2, 2), True)
        np.testing.assert_array_equal(y[0, :2, :2, 0], [[1, 2], [3, 4]])
        self.assertEqual(y.shape, (1, 4, 4, 1))


class ResizeTest(unittest.TestCase):
    def test_matches_loop(self):
        for (h, w), (oh, ow), align, half in [((4, 5), (8, 10), False, True), ((10, 10), (8, 8), False, True),
                                              ((5, 4), (3, 7), True, False), ((5, 4), (9, 2), False, False)]:
            with self.subTest(source=(h, w), target=(oh, ow), align=align, half=half):
                x = RNG.standard_normal((1, h, w, 2))
                np.testing.assert_allclose(ref.resize_bilinear(x, oh, ow, align, half),
                                           loop_resize(x, oh, ow, align, half), rtol=1e-12, atol=1e-12)

    def test_half_pixel_doubling(self):
        x = np.array([0.0, 1.0]).reshape(1, 1, 2, 1)
        y = ref.resize_bilinear(x, 1, 4)
        np.testing.assert_allclose(y.ravel(), [0, 0.25, 0.75, 1])

    def test_shrinking_interpolates_without_averaging(self):
        # 320 -> 256: output i samples source (i + 0.5) * 1.25 - 0.5
        x = np.arange(320, dtype=np.float64).reshape(1, 1, 320, 1)
        y = ref.resize_bilinear(x, 1, 256).ravel()
        np.testing.assert_allclose(y[:3], [0.125, 1.375, 2.625])
        self.assertEqual(y[-1], 319 - 0.125)


class ElementwiseTest(unittest.TestCase):
    def test_activations(self):
        x = np.array([-4.0, -3, -1, 0, 1, 3, 4, 7])
        brute_swish = [v * min(max(v + 3, 0), 6) / 6 for v in x]
        np.testing.assert_allclose(ref.hard_swish(x), brute_swish)
        np.testing.assert_allclose(ref.relu6(x), [0, 0, 0, 0, 1, 3, 4, 6])
        np.testing.assert_allclose(ref.logistic(np.array([0.0, 2, -800])),
                                   [0.5, 1 / (1 + np.exp(-2)), 0])

    def test_global_average_pool(self):
        x = RNG.standard_normal((1, 3, 4, 2))
        y = ref.global_average_pool(x)
        self.assertEqual(y.shape, (1, 1, 1, 2))
        for c in range(2):
            self.assertAlmostEqual(y[0, 0, 0, c], sum(x[0, i, j, c] for i in range(3) for j in range(4)) / 12)


def loop_max_pool(x, k, s, padding):
    n, h, w, c = x.shape
    if padding == "SAME":
        top, oh = tf_same_before(h, k, s)
        left, ow = tf_same_before(w, k, s)
    else:
        top = left = 0
        oh, ow = (h - k) // s + 1, (w - k) // s + 1
    out = np.full((n, oh, ow, c), -np.inf)
    for b, oy, ox, ch, ky, kx in itertools.product(range(n), range(oh), range(ow), range(c),
                                                   range(k), range(k)):
        iy, ix = oy * s + ky - top, ox * s + kx - left
        if 0 <= iy < h and 0 <= ix < w:
            out[b, oy, ox, ch] = max(out[b, oy, ox, ch], x[b, iy, ix, ch])
    return out


class LayoutOpsTest(unittest.TestCase):
    def test_max_pool_matches_loop(self):
        for size, kernel, stride, padding in [((6, 6), 2, 2, "SAME"), ((5, 7), 2, 2, "SAME"),
                                              ((7, 5), 3, 2, "SAME"), ((6, 5), 2, 2, "VALID")]:
            with self.subTest(size=size, kernel=kernel, stride=stride, padding=padding):
                x = RNG.standard_normal((1, *size, 3))
                np.testing.assert_array_equal(
                    layout.max_pool2d(x, (kernel, kernel), (stride, stride), padding),
                    loop_max_pool(x, kernel, stride, padding))

    def test_padding_never_wins_the_max(self):
        # 3x3 of negatives, 2x2 stride 2 SAME: the last row and column are
        # half padding, and a zero there must not win
        x = -np.arange(1, 10, dtype=np.float64).reshape(1, 3, 3, 1)
        y = layout.max_pool2d(x, (2, 2), (2, 2), "SAME")
        np.testing.assert_array_equal(y[0, :, :, 0], [[-1, -3], [-7, -9]])

    def test_channel_pad_appends_zero_channels(self):
        x = RNG.standard_normal((1, 2, 3, 2))
        y = layout.pad(x, np.array([[0, 0], [0, 0], [0, 0], [0, 3]], np.int32))
        self.assertEqual(y.shape, (1, 2, 3, 5))
        np.testing.assert_array_equal(y[..., :2], x)
        self.assertFalse(y[..., 2:].any())

    def test_prelu_scales_only_negatives_per_channel(self):
        x = np.array([-2.0, -1, 0, 3]).reshape(1, 1, 2, 2)
        alpha = np.array([0.5, 0.25]).reshape(1, 1, 2)
        np.testing.assert_array_equal(layout.prelu(x, alpha).ravel(), [-1, -0.25, 0, 3])

    def test_reshape_reads_nhwc_in_row_major_order(self):
        # anchors are ordered row, column, anchor: channel varies fastest
        x = np.arange(2 * 2 * 2, dtype=np.float64).reshape(1, 2, 2, 2)
        y = layout.reshape(x, (1, 8, 1))
        np.testing.assert_array_equal(y.ravel(), x.ravel())
        np.testing.assert_array_equal(y[0, 2:4, 0], x[0, 0, 1, :])


if __name__ == "__main__":
    unittest.main()
