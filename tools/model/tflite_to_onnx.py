#!/usr/bin/python3
"""Converts a MediaPipe .tflite network into an ONNX model.

By default (the cut-out model) the result takes a 1x3xSxS float RGB batch
(0..1), resizes it bilinearly with half-pixel centres to the network's own
input size, runs the network in NCHW and resizes its score map back to SxS:
output 1x1xSxS. With --no-resize (the face models) the graph input is the
network's own, as 1x3xHxW, and every network output goes out in its TFLite
shape and layout. The same input file always gives the same bytes.
"""

import argparse
import hashlib
import os
import struct
import sys

import numpy as np
from onnx import TensorProto, helper

import tflite_flatbuffer
from onnx_writer import GraphWriter, finish_model, run_converter, write_model
from tflite_layout_ops import ConversionError, LayoutOps
from tflite_spatial_ops import SpatialOps


def tf_same_pads(size, kernel, stride, dilation, flip=False):
    """TF SAME padding as (begin, end): an odd total puts the extra pixel at the end."""
    out = -(-size // stride)
    total = max((out - 1) * stride + (kernel - 1) * dilation + 1 - size, 0)
    begin, end = total // 2, total - total // 2
    return (end, begin) if flip else (begin, end)


class Converter(GraphWriter, LayoutOps, SpatialOps):
    """Lowers a parsed TFLite model to one ONNX graph whose 4-D activations are NCHW."""

    def __init__(self, model, size, flip_same_padding=False, output_logits=False,
                 resize=True, reshape_nchw=False, pad_channels_first=False):
        super().__init__()
        self.model = model
        self.size = size
        self.flip_same_padding = flip_same_padding
        self.output_logits = output_logits
        self.resize = resize
        # deliberate mistakes, for the agreement tests only
        self.reshape_nchw = reshape_nchw
        self.pad_channels_first = pad_channels_first
        self.constants = {}  # tensor index -> NHWC float32 array
        self.names = {}
        self._name_tensors()

    def _name_tensors(self):
        seen = {"input", "output"}  # the graph's own ends
        for i, t in enumerate(self.model.tensors):
            name = t.name or f"tensor_{i}"
            if name in seen:
                name = f"{name}_{i}"
            seen.add(name)
            self.names[i] = name

    # -- helpers ------------------------------------------------------------

    def _constant(self, index):
        if index not in self.constants:
            raise ConversionError(f"tensor {self.names[index]} should be a constant")
        return self.constants[index]

    def _activation(self, code, source, target, name):
        """Applies a fused activation (schema ActivationFunctionType)."""
        if code == 1:
            self._node("Relu", [source], [target], name)
        elif code == 3:
            lo = self._initializer(f"{name}_min", np.array(0, np.float32))
            hi = self._initializer(f"{name}_max", np.array(6, np.float32))
            self._node("Clip", [source, lo, hi], [target], name)
        else:
            raise ConversionError(f"fused activation {code} is not supported")

    @staticmethod
    def _fused(code, output):
        """Name the producing node writes to, so a fused activation can follow."""
        return output if code == 0 else f"{output}_before_activation"

    def _operand(self, index, op_name, slot):
        """An elementwise operand; a constant is turned from NHWC to NCHW."""
        if index not in self.constants:
            return self.names[index]
        value = self.constants[index]
        value = value.reshape((1,) * (4 - value.ndim) + value.shape)
        nchw = np.ascontiguousarray(value.transpose(0, 3, 1, 2))
        return self._initializer(f"{op_name}_operand{slot}", nchw)

    def _spatial(self, index):
        shape = self.model.tensors[index].shape
        if len(shape) != 4:
            raise ConversionError(f"tensor {self.names[index]} is not 4-D NHWC")
        return shape[1], shape[2]

    # -- operators ----------------------------------------------------------

    def _conv_pads(self, op, padding, kernel, strides, dilations):
        if padding == 1:  # VALID
            return [0, 0, 0, 0]
        if padding != 0:
            raise ConversionError(f"unknown padding {padding}")
        h, w = self._spatial(op.inputs[0])
        top, bottom = tf_same_pads(h, kernel[0], strides[0], dilations[0], self.flip_same_padding)
        left, right = tf_same_pads(w, kernel[1], strides[1], dilations[1], self.flip_same_padding)
        return [top, left, bottom, right]

    def _conv(self, op, name, depthwise):
        o = op.options
        weights = self._constant(op.inputs[1])
        bias = self._constant(op.inputs[2])
        strides = [o.scalar(2, "i"), o.scalar(1, "i")]
        if depthwise:
            # 1 x kh x kw x (C*m) -> (C*m) x 1 x kh x kw, one group per input channel
            activation = o.scalar(4, "b")
            dilations = [o.scalar(6, "i", 1), o.scalar(5, "i", 1)]
            groups = self.model.tensors[op.inputs[0]].shape[3]
            kernel = np.ascontiguousarray(weights.transpose(3, 0, 1, 2))
        else:
            # O x kh x kw x I -> O x I x kh x kw
            activation = o.scalar(3, "b")
            dilations = [o.scalar(5, "i", 1), o.scalar(4, "i", 1)]
            groups = 1
            kernel = np.ascontiguousarray(weights.transpose(0, 3, 1, 2))
        pads = self._conv_pads(op, o.scalar(0, "b"), kernel.shape[2:], strides, dilations)
        output = self.names[op.outputs[0]]
        produced = self._fused(activation, output)
        self._node("Conv",
                   [self.names[op.inputs[0]], self._initializer(f"{name}_weight", kernel),
                    self._initializer(f"{name}_bias", bias)],
                   [produced], name, kernel_shape=list(kernel.shape[2:]), strides=strides,
                   dilations=dilations, pads=pads, group=groups)
        if activation:
            self._activation(activation, produced, output, f"{name}_activation")

    def _binary(self, op, name):
        activation = op.options.scalar(0, "b") if op.options else 0
        output = self.names[op.outputs[0]]
        produced = self._fused(activation, output)
        inputs = [self._operand(i, name, slot) for slot, i in enumerate(op.inputs)]
        self._node("Add" if op.opcode == "ADD" else "Mul", inputs, [produced], name)
        if activation:
            self._activation(activation, produced, output, f"{name}_activation")

    def _unary(self, op, name):
        op_type = {"RELU": "Relu", "HARD_SWISH": "HardSwish", "LOGISTIC": "Sigmoid"}[op.opcode]
        self._node(op_type, [self.names[op.inputs[0]]], [self.names[op.outputs[0]]], name)

    def _dequantize(self, op):
        source = self.model.tensors[op.inputs[0]]
        if source.data is None or source.dtype != np.float16:
            raise ConversionError("only constant float16 DEQUANTIZE is supported")
        self.constants[op.outputs[0]] = source.data.astype(np.float32)

    # -- the whole model ----------------------------------------------------

    def _handlers(self):
        return {
            "CONV_2D": lambda op, name: self._conv(op, name, depthwise=False),
            "DEPTHWISE_CONV_2D": lambda op, name: self._conv(op, name, depthwise=True),
            "Convolution2DTransposeBias": self._transpose_conv,
            "RESIZE_BILINEAR": self._resize_bilinear,
            "AVERAGE_POOL_2D": self._average_pool,
            "MAX_POOL_2D": self._max_pool,
            "ADD": self._binary,
            "MUL": self._binary,
            "RELU": self._unary,
            "HARD_SWISH": self._unary,
            "LOGISTIC": self._unary,
            "PRELU": self._prelu,
            "PAD": self._pad,
            "RESHAPE": self._reshape,
            "CONCATENATION": self._concatenation,
        }

    def _lower(self, operators):
        handlers = self._handlers()
        for index, op in enumerate(operators):
            if op.opcode == "DEQUANTIZE":
                self._dequantize(op)
                continue
            if op.opcode not in handlers:
                raise ConversionError(f"operator {op.opcode} is not supported")
            handlers[op.opcode](op, f"{op.opcode.lower()}_{index}")

    def _network_input(self):
        if len(self.model.inputs) != 1:
            raise ConversionError("the network must have one input")
        in_index = self.model.inputs[0]
        in_shape = self.model.tensors[in_index].shape
        if len(in_shape) != 4 or in_shape[0] != 1 or in_shape[3] != 3:
            raise ConversionError(f"network input {in_shape} is not 1xHxWx3")
        return in_index, in_shape[1:3]

    @staticmethod
    def _model(graph, description):
        return finish_model(graph, "tessavo tflite_to_onnx", description)

    def convert(self, source_digest, source_name="selfie_segmentation.tflite"):
        for i, t in enumerate(self.model.tensors):
            if t.data is not None and t.dtype == np.float32:
                self.constants[i] = t.data
        if not self.resize:
            return self._convert_plain(source_digest, source_name)
        in_index, (net_h, net_w) = self._network_input()
        if len(self.model.outputs) != 1:
            raise ConversionError("the network must have one input and one output")
        out_index = self.model.outputs[0]
        out_shape = self.model.tensors[out_index].shape
        if len(out_shape) != 4 or out_shape[0] != 1:
            raise ConversionError(f"network output {out_shape} is not 1xHxWxC")

        operators = self.model.operators
        if self.output_logits:
            # the network's closing sigmoid is left out; its input goes out instead
            if operators[-1].opcode != "LOGISTIC" or operators[-1].outputs != [out_index]:
                raise ConversionError("the network does not end in LOGISTIC")
            out_index, operators = operators[-1].inputs[0], operators[:-1]

        self._resize("input", self.names[in_index], 3, net_h, net_w, "input_resize")
        self._lower(operators)
        # the network already ends in a sigmoid: its scores go out as they are
        side = self.size
        self._resize(self.names[out_index], "output", out_shape[3], side, side, "output_resize")

        graph = helper.make_graph(
            self.nodes, "selfie_segmentation",
            [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, side, side])],
            [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, out_shape[3], side, side])],
            self.initializers)
        return self._model(graph, "MediaPipe selfie segmentation (Apache-2.0), converted from "
                                  "selfie_segmentation.tflite, sha256 " + source_digest)

    def _convert_plain(self, source_digest, source_name):
        """The network as it is: NCHW input named "input", outputs in TFLite layout."""
        if self.output_logits:
            raise ConversionError("--output-logits needs the resize wrapper")
        in_index, (net_h, net_w) = self._network_input()
        self.names[in_index] = "input"
        outputs = self._network_outputs(self.model.outputs)
        self._lower(self.model.operators)
        self._finish_outputs(outputs)
        stem = os.path.splitext(source_name)[0]
        graph = helper.make_graph(
            self.nodes, stem,
            [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, net_h, net_w])],
            [helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)
             for _, name, shape in outputs],
            self.initializers)
        return self._model(graph, f"MediaPipe {stem} (Apache-2.0), converted from "
                                  f"{source_name}, sha256 {source_digest}")


def convert_file(source, target, size=320, flip_same_padding=False, output_logits=False,
                 **options):
    with open(source, "rb") as f:
        data = f.read()
    model = Converter(tflite_flatbuffer.parse(data), size, flip_same_padding, output_logits,
                      **options)
    write_model(model.convert(hashlib.sha256(data).hexdigest(), os.path.basename(source)), target)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source", help="the .tflite network")
    parser.add_argument("target", help="the .onnx file to write")
    parser.add_argument("--size", type=int, default=320, help="model input and output side")
    parser.add_argument("--flip-same-padding", action="store_true",
                        help="for tests only: put the extra SAME padding pixel first, a "
                             "deliberate mistake the agreement test must catch")
    parser.add_argument("--output-logits", action="store_true",
                        help="for tests only: leave out the closing sigmoid, so that scores "
                             "too small for float32 can still be compared")
    parser.add_argument("--no-resize", dest="resize", action="store_false",
                        help="no resize before and after: the network's own input and "
                             "all of its outputs, in their TFLite layout")
    parser.add_argument("--reshape-nchw", action="store_true",
                        help="for tests only: reshape 4-D activations in NCHW order, a "
                             "deliberate layout mistake the agreement test must catch")
    parser.add_argument("--pad-channels-first", action="store_true",
                        help="for tests only: put PAD's channels on the wrong side")
    return run_converter(
        "tflite_to_onnx", parser, argv,
        lambda args: convert_file(args.source, args.target, args.size, args.flip_same_padding,
                                  args.output_logits, resize=args.resize,
                                  reshape_nchw=args.reshape_nchw,
                                  pad_channels_first=args.pad_channels_first),
        source=lambda args: args.source, errors=(ConversionError,))


if __name__ == "__main__":
    sys.exit(main())
