"""Lowerings of the operators that move data between layouts (PAD,
MAX_POOL_2D, RESHAPE, CONCATENATION) and PRELU, for the face models.

The converter keeps every 4-D activation in NCHW and every other tensor in
the TFLite layout, so each of these has to know which side of that line its
inputs and outputs are on.
"""

import numpy as np


class ConversionError(Exception):
    """The model uses something the converter cannot express faithfully."""


NHWC_TO_NCHW = (0, 3, 1, 2)
NCHW_TO_NHWC = (0, 2, 3, 1)


class LayoutOps:
    """Mixin of Converter: needs _node, _initializer, _operand, _constant,
    _fused, _activation, _conv_pads-style helpers and self.model/self.names."""

    def _rank(self, index):
        return len(self.model.tensors[index].shape)

    def _int_constant(self, index):
        data = self.model.tensors[index].data
        if data is None:
            raise ConversionError(f"tensor {self.names[index]} should be an integer constant")
        return np.asarray(data, np.int64)

    def _pad(self, op, name):
        pads = self._int_constant(op.inputs[1])  # rank x (before, after), NHWC order
        if self._rank(op.inputs[0]) != 4 or pads.shape != (4, 2):
            raise ConversionError("only PAD of a 4-D tensor is supported")
        if pads[:3].any():
            raise ConversionError("only channel PAD is supported")
        if self.pad_channels_first:
            pads = pads[:, ::-1]
        nchw = pads[list(NHWC_TO_NCHW)]
        onnx_pads = np.concatenate([nchw[:, 0], nchw[:, 1]])  # all begins, then all ends
        self._node("Pad", [self.names[op.inputs[0]],
                           self._initializer(f"{name}_pads", onnx_pads.astype(np.int64))],
                   [self.names[op.outputs[0]]], name, mode="constant")

    def _max_pool(self, op, name):
        o = op.options
        # Pool2DOptions: padding, stride_w, stride_h, filter_w, filter_h, activation
        strides = [o.scalar(2, "i"), o.scalar(1, "i")]
        kernel = [o.scalar(4, "i"), o.scalar(3, "i")]
        activation = o.scalar(5, "b")
        if self._rank(op.inputs[0]) != 4:
            raise ConversionError("MAX_POOL_2D needs a 4-D input")
        # ONNX MaxPool leaves padded cells out of the max, as TFLite does
        pads = self._conv_pads(op, o.scalar(0, "b"), kernel, strides, [1, 1])
        output = self.names[op.outputs[0]]
        produced = self._fused(activation, output)
        self._node("MaxPool", [self.names[op.inputs[0]]], [produced], name,
                   kernel_shape=kernel, strides=strides, pads=pads)
        if activation:
            self._activation(activation, produced, output, f"{name}_activation")

    def _to_tflite_layout(self, index, name):
        """The tensor in TFLite's own layout: a 4-D activation is turned back to NHWC."""
        if self._rank(index) != 4 or self.reshape_nchw:
            return self.names[index]
        target = f"{name}_nhwc"
        self._node("Transpose", [self.names[index]], [target], f"{name}_to_nhwc",
                   perm=list(NCHW_TO_NHWC))
        return target

    def _reshape(self, op, name):
        source = self._to_tflite_layout(op.inputs[0], f"{name}_input")
        shape = list(self.model.tensors[op.outputs[0]].shape)
        output = self.names[op.outputs[0]]
        shape_name = self._initializer(f"{name}_shape", np.array(shape, np.int64))
        if len(shape) != 4:
            self._node("Reshape", [source, shape_name], [output], name)
            return
        self._node("Reshape", [source, shape_name], [f"{output}_nhwc"], name)
        self._node("Transpose", [f"{output}_nhwc"], [output], f"{name}_to_nchw",
                   perm=list(NHWC_TO_NCHW))

    def _concatenation(self, op, name):
        o = op.options
        rank = self._rank(op.outputs[0])
        axis = o.scalar(0, "i")
        axis = axis + rank if axis < 0 else axis
        if rank == 4:
            axis = NHWC_TO_NCHW.index(axis)
        activation = o.scalar(1, "b")
        output = self.names[op.outputs[0]]
        produced = self._fused(activation, output)
        inputs = [self._operand(i, name, slot) if rank == 4 else self.names[i]
                  for slot, i in enumerate(op.inputs)]
        self._node("Concat", inputs, [produced], name, axis=axis)
        if activation:
            self._activation(activation, produced, output, f"{name}_activation")

    def _prelu(self, op, name):
        slope = self._operand(op.inputs[1], name, 1)
        self._node("PRelu", [self.names[op.inputs[0]], slope], [self.names[op.outputs[0]]], name)

    def _network_outputs(self, indices):
        """Graph outputs in TFLite layout: 4-D ones are turned back to NHWC."""
        values = []
        for index in indices:
            name = self.names[index]
            shape = list(self.model.tensors[index].shape)
            if len(shape) == 4:
                self.names[index] = f"{name}_nchw"
            values.append((index, name, shape))
        return values

    def _finish_outputs(self, values):
        for index, name, shape in values:
            if len(shape) == 4:
                self._node("Transpose", [self.names[index]], [name], f"{name}_to_nhwc",
                           perm=list(NCHW_TO_NHWC))
