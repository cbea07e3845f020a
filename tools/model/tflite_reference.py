"""Plain NumPy interpreter of the TFLite operators of the segmentation model.

It is the yardstick the converted ONNX model is measured against, so it works
in the TFLite layout (NHWC), in float64, and follows the TFLite kernels'
definitions (padding, resize coordinates, the MediaPipe transpose
convolution) directly rather than through any ONNX lowering.
"""

import struct
import sys

import numpy as np

import tflite_flatbuffer
import tflite_reference_layout as layout

# ---------------------------------------------------------------------------
# Operators, each on NHWC float arrays.


def same_padding(size, kernel, stride, dilation=1):
    """TF SAME padding: (before, after, output size); odd totals pad the end."""
    out = -(-size // stride)
    effective = (kernel - 1) * dilation + 1
    total = max((out - 1) * stride + effective - size, 0)
    return total // 2, total - total // 2, out


def _pad_amounts(size, kernel, stride, dilation, padding):
    if padding == "SAME":
        return same_padding(size, kernel, stride, dilation)
    if padding == "VALID":
        effective = (kernel - 1) * dilation + 1
        return 0, 0, (size - effective) // stride + 1
    raise ValueError(f"unknown padding {padding!r}")


def _windows(x, kh, kw, strides, padding, dilations):
    """Yields (ky, kx, patch) where patch[n, oy, ox, c] = padded x at tap (ky, kx)."""
    sh, sw = strides
    dh, dw = dilations
    top, bottom, oh = _pad_amounts(x.shape[1], kh, sh, dh, padding)
    left, right, ow = _pad_amounts(x.shape[2], kw, sw, dw, padding)
    xp = np.pad(x, ((0, 0), (top, bottom), (left, right), (0, 0)))
    for ky in range(kh):
        for kx in range(kw):
            y0, x0 = ky * dh, kx * dw
            yield ky, kx, xp[:, y0:y0 + (oh - 1) * sh + 1:sh, x0:x0 + (ow - 1) * sw + 1:sw, :]


def conv2d(x, w, bias, strides, padding, dilations=(1, 1)):
    """w is OHWI, as TFLite stores it."""
    out = None
    for ky, kx, patch in _windows(x, w.shape[1], w.shape[2], strides, padding, dilations):
        term = np.tensordot(patch, w[:, ky, kx, :], axes=([3], [1]))
        out = term if out is None else out + term
    return out + bias


def depthwise_conv2d(x, w, bias, strides, padding, multiplier, dilations=(1, 1)):
    """w is 1HW(C*multiplier); output channel c*multiplier+m reads input channel c."""
    xr = np.repeat(x, multiplier, axis=3) if multiplier > 1 else x
    out = None
    for ky, kx, patch in _windows(xr, w.shape[1], w.shape[2], strides, padding, dilations):
        term = patch * w[0, ky, kx, :]
        out = term if out is None else out + term
    return out + bias


def transpose_conv_bias(x, w, bias, strides, same):
    """MediaPipe's Convolution2DTransposeBias: w is OHWI; scatter each input
    pixel over a kernel-sized block, then crop the padding."""
    sh, sw = strides
    n, ih, iw, _ = x.shape
    kh, kw = w.shape[1], w.shape[2]
    pad_h = max(0, kh - (ih - 1) % sh - 1) if same else 0
    pad_w = max(0, kw - (iw - 1) % sw - 1) if same else 0
    full = np.zeros((n, (ih - 1) * sh + kh, (iw - 1) * sw + kw, w.shape[0]))
    for ky in range(kh):
        for kx in range(kw):
            term = np.tensordot(x, w[:, ky, kx, :], axes=([3], [1]))
            full[:, ky:ky + (ih - 1) * sh + 1:sh, kx:kx + (iw - 1) * sw + 1:sw, :] += term
    oh = sh * (ih - 1) + kh - pad_h
    ow = sw * (iw - 1) + kw - pad_w
    top, left = pad_h // 2, pad_w // 2
    return full[:, top:top + oh, left:left + ow, :] + bias


def _source_positions(out_size, in_size, align_corners, half_pixel_centers):
    if align_corners and out_size > 1:
        scale = (in_size - 1) / (out_size - 1)
    else:
        scale = in_size / out_size
    dst = np.arange(out_size, dtype=np.float64)
    src = (dst + 0.5) * scale - 0.5 if half_pixel_centers else dst * scale
    lower = np.maximum(np.floor(src), 0).astype(np.int64)
    upper = np.minimum(np.ceil(src), in_size - 1).astype(np.int64)
    return src, lower, upper


def resize_bilinear(x, out_h, out_w, align_corners=False, half_pixel_centers=True):
    """TFLite RESIZE_BILINEAR: weights taken from the clamped lower corner."""
    ys, y0, y1 = _source_positions(out_h, x.shape[1], align_corners, half_pixel_centers)
    xs, x0, x1 = _source_positions(out_w, x.shape[2], align_corners, half_pixel_centers)
    fy = (ys - y0)[None, :, None, None]
    fx = (xs - x0)[None, None, :, None]
    top = x[:, y0][:, :, x0] * (1 - fx) + x[:, y0][:, :, x1] * fx
    bottom = x[:, y1][:, :, x0] * (1 - fx) + x[:, y1][:, :, x1] * fx
    return top * (1 - fy) + bottom * fy


def global_average_pool(x):
    return x.mean(axis=(1, 2), keepdims=True)


def relu(x):
    return np.maximum(x, 0)


def relu6(x):
    return np.clip(x, 0, 6)


def hard_swish(x):
    return x * relu6(x + 3) / 6


def logistic(x):
    with np.errstate(over="ignore"):  # exp overflow to inf gives the right 0
        return 1 / (1 + np.exp(-x))


FUSED_ACTIVATIONS = {0: lambda x: x, 1: relu, 3: relu6}

# ---------------------------------------------------------------------------
# The graph walk.


class UnsupportedModel(ValueError):
    """The model uses something this interpreter does not implement."""


def _fused(code):
    if code not in FUSED_ACTIVATIONS:
        raise UnsupportedModel(f"fused activation {code} is not implemented")
    return FUSED_ACTIVATIONS[code]


def _padding_name(code):
    # schema enum Padding: SAME = 0, VALID = 1
    return {0: "SAME", 1: "VALID"}[code]


class Interpreter:
    """Runs a parsed model; every result is checked against the shape the file records."""

    def __init__(self, model):
        self.model = model

    def run(self, image, wanted=None):
        """Returns the values of the tensors `wanted` (default: the model's outputs)."""
        tensors = self.model.tensors
        values = {i: t.data.astype(np.float64) for i, t in enumerate(tensors)
                  if t.data is not None and t.dtype.kind == "f"}
        (input_index,) = self.model.inputs
        if tuple(image.shape) != tensors[input_index].shape:
            raise ValueError(f"input shape {image.shape} != {tensors[input_index].shape}")
        values[input_index] = np.asarray(image, dtype=np.float64)
        for op in self.model.operators:
            result = self._evaluate(op, values)
            (output,) = op.outputs
            expected = tensors[output].shape
            if tuple(result.shape) != expected:
                raise ValueError(f"{op.opcode} gave shape {result.shape}, file records {expected}")
            values[output] = result
        return [values[i] for i in (self.model.outputs if wanted is None else wanted)]

    def _evaluate(self, op, values):
        o = op.options
        args = [values.get(i) for i in op.inputs]
        kind = op.opcode
        if kind == "DEQUANTIZE":
            source = self.model.tensors[op.inputs[0]]
            if source.dtype != np.float16 or source.data is None:
                raise UnsupportedModel("only constant float16 DEQUANTIZE is implemented")
            return source.data.astype(np.float64)
        if kind == "CONV_2D":
            # padding, stride_w, stride_h, fused activation, dilation_w, dilation_h
            y = conv2d(args[0], args[1], args[2], (o.scalar(2, "i"), o.scalar(1, "i")),
                       _padding_name(o.scalar(0, "b")), (o.scalar(5, "i", 1), o.scalar(4, "i", 1)))
            return _fused(o.scalar(3, "b"))(y)
        if kind == "DEPTHWISE_CONV_2D":
            # padding, stride_w, stride_h, depth_multiplier, fused activation, dilations
            multiplier = args[1].shape[3] // args[0].shape[3]
            y = depthwise_conv2d(args[0], args[1], args[2], (o.scalar(2, "i"), o.scalar(1, "i")),
                                 _padding_name(o.scalar(0, "b")), multiplier,
                                 (o.scalar(6, "i", 1), o.scalar(5, "i", 1)))
            return _fused(o.scalar(4, "b"))(y)
        if kind == "Convolution2DTransposeBias":
            padding, stride_w, stride_h = struct.unpack("<3i", op.custom_options[:12])
            if padding not in (1, 2):  # TfLitePadding: 1 same, 2 valid
                raise UnsupportedModel(f"transpose convolution padding {padding}")
            return transpose_conv_bias(args[0], args[1], args[2], (stride_h, stride_w),
                                       same=padding == 1)
        if kind in ("ADD", "MUL"):
            y = args[0] + args[1] if kind == "ADD" else args[0] * args[1]
            return _fused(o.scalar(0, "b") if o else 0)(y)
        if kind == "AVERAGE_POOL_2D":
            # padding, stride_w, stride_h, filter_w, filter_h, fused activation
            x = args[0]
            if (o.scalar(4, "i"), o.scalar(3, "i")) != x.shape[1:3] or o.scalar(0, "b") != 1:
                raise UnsupportedModel("only global average pooling is implemented")
            return _fused(o.scalar(5, "b"))(global_average_pool(x))
        if kind == "RESIZE_BILINEAR":
            size = self.model.tensors[op.inputs[1]].data
            return resize_bilinear(args[0], int(size[0]), int(size[1]),
                                   align_corners=bool(o.scalar(2, "?", False)),
                                   half_pixel_centers=bool(o.scalar(3, "?", False)))
        if kind == "PAD":
            return layout.pad(args[0], self.model.tensors[op.inputs[1]].data)
        if kind == "MAX_POOL_2D":
            # padding, stride_w, stride_h, filter_w, filter_h, fused activation
            y = layout.max_pool2d(args[0], (o.scalar(4, "i"), o.scalar(3, "i")),
                                  (o.scalar(2, "i"), o.scalar(1, "i")),
                                  _padding_name(o.scalar(0, "b")))
            return _fused(o.scalar(5, "b"))(y)
        if kind == "RESHAPE":
            return layout.reshape(args[0], self.model.tensors[op.outputs[0]].shape)
        if kind == "CONCATENATION":
            # axis, fused activation
            y = layout.concatenation(args, o.scalar(0, "i"))
            return _fused(o.scalar(1, "b"))(y)
        if kind == "PRELU":
            return layout.prelu(args[0], args[1])
        unary = {"RELU": relu, "RELU6": relu6, "HARD_SWISH": hard_swish, "LOGISTIC": logistic}
        if kind in unary:
            return unary[kind](args[0])
        raise UnsupportedModel(f"operator {kind} is not implemented")


def final_logistic_input(model):
    """The tensor the network's closing LOGISTIC turns into its scores."""
    last = model.operators[-1]
    if last.opcode != "LOGISTIC" or last.outputs != model.outputs:
        raise UnsupportedModel("the network does not end in LOGISTIC")
    return last.inputs[0]


def run_contract(model, image_nchw, size=320, logits=False):
    """What the shipped model must compute: a 1x3xSxS RGB batch in, the
    network at its own resolution in between, a 1x1xSxS score map out.
    With `logits`, the scores are taken before the network's closing sigmoid."""
    interpreter = Interpreter(model)
    _, net_h, net_w, _ = model.tensors[model.inputs[0]].shape
    x = np.transpose(np.asarray(image_nchw, dtype=np.float64), (0, 2, 3, 1))
    x = resize_bilinear(x, net_h, net_w)
    y = interpreter.run(x, [final_logistic_input(model)] if logits else None)[0]
    y = resize_bilinear(y, size, size)
    return np.transpose(y, (0, 3, 1, 2))


def run_network(model, image_nchw):
    """The network on its own, as the face models are shipped: NCHW in,
    every output in its TFLite shape and layout."""
    x = np.transpose(np.asarray(image_nchw, dtype=np.float64), (0, 2, 3, 1))
    return Interpreter(model).run(x)


def main(argv):
    if len(argv) != 3:
        print("usage: tflite_reference.py MODEL.tflite IMAGE", file=sys.stderr)
        return 2
    from PIL import Image

    model = tflite_flatbuffer.load(argv[1])
    rgb = Image.open(argv[2]).convert("RGB").resize((320, 320), Image.BILINEAR)
    x = np.asarray(rgb, dtype=np.float64).transpose(2, 0, 1)[None] / 255
    scores = run_contract(model, x)[0, 0]
    print(f"scores: min {scores.min():.4f} max {scores.max():.4f} mean {scores.mean():.4f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
