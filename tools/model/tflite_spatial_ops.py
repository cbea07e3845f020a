"""Lowerings of the resampling operators: MediaPipe's transpose convolution,
bilinear resizes and global average pooling (mixin of Converter)."""

import struct

import numpy as np

from tflite_layout_ops import ConversionError


class SpatialOps:
    """Needs the Converter's _node, _initializer, _constant, _spatial, _fused
    and _activation."""

    def _transpose_conv(self, op, name):
        if len(op.custom_options) < 12:
            raise ConversionError("Convolution2DTransposeBias without its 12-byte options")
        # MediaPipe's own TfLitePadding enum: 1 SAME, 2 VALID
        padding, stride_w, stride_h = struct.unpack("<3i", op.custom_options[:12])
        if padding not in (1, 2):
            raise ConversionError(f"transpose convolution padding {padding}")
        weights = self._constant(op.inputs[1])  # O x kh x kw x I
        bias = self._constant(op.inputs[2])
        kh, kw = weights.shape[1:3]
        h, w = self._spatial(op.inputs[0])
        pad_h = max(0, kh - (h - 1) % stride_h - 1) if padding == 1 else 0
        pad_w = max(0, kw - (w - 1) % stride_w - 1) if padding == 1 else 0
        kernel = np.ascontiguousarray(weights.transpose(3, 0, 1, 2))  # I x O x kh x kw
        self._node("ConvTranspose",
                   [self.names[op.inputs[0]], self._initializer(f"{name}_weight", kernel),
                    self._initializer(f"{name}_bias", bias)],
                   [self.names[op.outputs[0]]], name, kernel_shape=[kh, kw],
                   strides=[stride_h, stride_w],
                   pads=[pad_h // 2, pad_w // 2, pad_h - pad_h // 2, pad_w - pad_w // 2])

    def _resize(self, source, target, channels, height, width, name, mode="half_pixel"):
        sizes = self._initializer(f"{name}_sizes", np.array([1, channels, height, width], np.int64))
        self._node("Resize", [source, "", "", sizes], [target], name, mode="linear",
                   coordinate_transformation_mode=mode)

    def _resize_bilinear(self, op, name):
        o = op.options
        align_corners = bool(o.scalar(2, "?", False))
        half_pixel = bool(o.scalar(3, "?", False))
        if align_corners and half_pixel:
            raise ConversionError("RESIZE_BILINEAR with both align_corners and half_pixel_centers")
        mode = "align_corners" if align_corners else "half_pixel" if half_pixel else "asymmetric"
        size = self.model.tensors[op.inputs[1]].data
        channels = self.model.tensors[op.inputs[0]].shape[3]
        self._resize(self.names[op.inputs[0]], self.names[op.outputs[0]], channels,
                     int(size[0]), int(size[1]), name, mode)

    def _average_pool(self, op, name):
        o = op.options
        h, w = self._spatial(op.inputs[0])
        if o.scalar(0, "b") != 1 or (o.scalar(4, "i"), o.scalar(3, "i")) != (h, w):
            raise ConversionError("only global AVERAGE_POOL_2D is supported")
        activation = o.scalar(5, "b")
        output = self.names[op.outputs[0]]
        produced = self._fused(activation, output)
        self._node("GlobalAveragePool", [self.names[op.inputs[0]]], [produced], name)
        if activation:
            self._activation(activation, produced, output, f"{name}_activation")
