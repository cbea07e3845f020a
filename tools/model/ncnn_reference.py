"""A plain NumPy interpreter of ncnn graphs, written from ncnn's layer
definitions and independent of the ONNX lowering, so that the two can be held
against each other. Blobs are float64 arrays C x H x W (ncnn has no batch)."""

import numpy as np

from ncnn_model import ACTIVATIONS, NcnnError


def conv2d(x, weight, bias, stride, dilation, pads):
    """x: C x H x W; weight: O x C x KH x KW; pads: (top, left, bottom, right)."""
    top, left, bottom, right = pads
    x = np.pad(x, ((0, 0), (top, bottom), (left, right)))
    _, kh, kw = weight.shape[1:]
    sh, sw = stride
    dh, dw = dilation
    height = (x.shape[1] - (kh - 1) * dh - 1) // sh + 1
    width = (x.shape[2] - (kw - 1) * dw - 1) // sw + 1
    out = np.zeros((weight.shape[0], height, width))
    for i in range(kh):
        for j in range(kw):
            patch = x[:, i * dh:i * dh + (height - 1) * sh + 1:sh,
                      j * dw:j * dw + (width - 1) * sw + 1:sw]
            out += np.tensordot(weight[:, :, i, j], patch, axes=(1, 0))
    if bias is not None:
        out += bias[:, None, None]
    return out


def activation(x, kind, params):
    if kind is None:
        return x
    if kind == "ReLU":
        slope = params[0] if params else 0.0
        return np.where(x > 0, x, x * slope)
    if kind == "LeakyReLU":
        return np.where(x > 0, x, x * params[0])
    if kind == "Clip":
        return np.clip(x, params[0], params[1])
    if kind == "Sigmoid":
        return 1 / (1 + np.exp(-x))
    raise NcnnError(f"activation {kind} is not supported")


def pixel_shuffle(x, r, mode):
    c, h, w = x.shape
    out_c = c // (r * r)
    out = np.empty((out_c, h * r, w * r))
    for q in range(out_c):
        for sh in range(r):
            for sw in range(r):
                # mode 0 is PyTorch's order (column, row, depth); mode 1 depth first
                p = q * r * r + sh * r + sw if mode == 0 else (sh * r + sw) * out_c + q
                out[q, sh::r, sw::r] = x[p]
    return out


def _cubic(t, a=-0.75):
    t = abs(t)
    if t <= 1:
        return ((a + 2) * t - (a + 3)) * t * t + 1
    if t < 2:
        return ((a * t - 5 * a) * t + 8 * a) * t - 4 * a
    return 0.0


def _resize_matrix(size, out_size, kind, align_corner):
    """Row o holds the weights of input samples that make output sample o."""
    m = np.zeros((out_size, size))
    for o in range(out_size):
        if kind == 1:  # nearest: floor(o * in / out)
            m[o, min(int(o * size / out_size), size - 1)] = 1
            continue
        if align_corner:
            f = o * (size - 1) / (out_size - 1) if out_size > 1 else 0.0
        else:
            f = (o + 0.5) * size / out_size - 0.5
        if kind == 2:
            f = min(max(f, 0.0), size - 1)
            s = min(int(np.floor(f)), size - 2) if size > 1 else 0
            t = f - s
            m[o, s] += 1 - t
            m[o, min(s + 1, size - 1)] += t
        else:  # bicubic, taps beyond the edge take the edge sample
            s = int(np.floor(f))
            t = f - s
            for k in range(-1, 3):
                m[o, min(max(s + k, 0), size - 1)] += _cubic(k - t)
    return m


def interp(x, kind, scale_h, scale_w, align_corner):
    c, h, w = x.shape
    out_h, out_w = int(h * scale_h), int(w * scale_w)
    rows = _resize_matrix(h, out_h, kind, align_corner)
    cols = _resize_matrix(w, out_w, kind, align_corner)
    return np.einsum("oh,chw,pw->cop", rows, x, cols)


def binary(a, b, op):
    ops = {0: np.add, 1: np.subtract, 2: np.multiply, 3: np.divide, 4: np.maximum, 5: np.minimum}
    if op not in ops:
        raise NcnnError(f"BinaryOp operation {op} is not supported")
    return ops[op](a, b)


def run(model, image):
    """image: 3 x H x W float values 0..1; returns the output blob."""
    blobs = {}
    for layer in model.layers:
        p = layer.param
        ins = [blobs[b] for b in layer.inputs]
        if layer.type == "Input":
            out = [np.asarray(image, np.float64)]
        elif layer.type == "Split":
            out = [ins[0]] * len(layer.outputs)
        elif layer.type == "Convolution":
            kw = p(1)
            kh = p(11, kw)
            left = p(4, 0)
            top = p(14, left)
            pads = (top, left, p(16, top), p(15, left))
            if min(pads) < 0:
                raise NcnnError(f"layer {layer.name}: automatic padding is not supported")
            w = layer.weights["weight"].astype(np.float64)
            bias = layer.weights.get("bias")
            y = conv2d(ins[0], w, None if bias is None else bias.astype(np.float64),
                       (p(13, p(3, 1)), p(3, 1)), (p(12, p(2, 1)), p(2, 1)), pads)
            out = [activation(y, ACTIVATIONS[p(9, 0)], p(10, []))]
        elif layer.type == "PReLU":
            slope = layer.weights["slope"].astype(np.float64)
            s = slope[:, None, None] if slope.size > 1 else slope[0]
            out = [np.where(ins[0] > 0, ins[0], ins[0] * s)]
        elif layer.type == "PixelShuffle":
            out = [pixel_shuffle(ins[0], p(0, 1), p(1, 0))]
        elif layer.type == "Interp":
            if p(3, 0) or p(4, 0) or p(5, 0):
                raise NcnnError(f"layer {layer.name}: resizing to a fixed size is not supported")
            out = [interp(ins[0], p(0, 0), p(1, 1.0), p(2, 1.0), p(6, 0))]
        elif layer.type == "BinaryOp":
            second = p(2, 0.0) if p(1, 0) else ins[1]
            out = [binary(ins[0], second, p(0, 0))]
        elif layer.type == "Eltwise":
            op, coeffs = p(0, 1), p(1, [])
            if op == 0:
                y = np.prod(ins, axis=0)
            elif op == 1:
                weights = coeffs or [1.0] * len(ins)
                y = sum(c * v for c, v in zip(weights, ins))
            elif op == 2:
                y = np.max(ins, axis=0)
            else:
                raise NcnnError(f"Eltwise operation {op} is not supported")
            out = [y]
        elif layer.type == "Concat":
            out = [np.concatenate(ins, axis=p(0, 0))]
        else:
            raise NcnnError(f"layer {layer.name}: type {layer.type} is not supported")
        for name, value in zip(layer.outputs, out):
            blobs[name] = value
    return blobs[model.output_blob()]
