"""Reference NumPy kernels of the face models' extra operators, in NHWC and
float64, written from the TFLite kernels' definitions."""

import numpy as np


def pad(x, paddings):
    """PAD with zeros; paddings is rank x (before, after) in the tensor's own order."""
    return np.pad(x, [(int(a), int(b)) for a, b in paddings])


def max_pool2d(x, kernel, strides, padding):
    """TFLite MAX_POOL_2D: a padded cell never takes part in the max."""
    kh, kw = kernel
    sh, sw = strides
    n, h, w, c = x.shape
    if padding == "SAME":
        oh, ow = -(-h // sh), -(-w // sw)
        top = max((oh - 1) * sh + kh - h, 0) // 2
        left = max((ow - 1) * sw + kw - w, 0) // 2
    elif padding == "VALID":
        oh, ow = (h - kh) // sh + 1, (w - kw) // sw + 1
        top = left = 0
    else:
        raise ValueError(f"unknown padding {padding!r}")
    out = np.empty((n, oh, ow, c))
    for oy in range(oh):
        y0 = oy * sh - top
        ys = slice(max(y0, 0), min(y0 + kh, h))
        for ox in range(ow):
            x0 = ox * sw - left
            out[:, oy, ox, :] = x[:, ys, max(x0, 0):min(x0 + kw, w), :].max(axis=(1, 2))
    return out


def prelu(x, alpha):
    return np.where(x >= 0, x, x * alpha)


def concatenation(values, axis):
    return np.concatenate(values, axis=axis)


def reshape(x, shape):
    """Row-major reshape of the NHWC data, as TFLite does."""
    return np.reshape(x, shape)
