#!/usr/bin/python3
"""Converts an ncnn upscaler model (.param + .bin) into ONNX.

The result takes a 1x3xHxW float RGB batch (values 0..1, any H and W) and
gives the network's 1x3x(sH)x(sW) output (values about 0..1). Weights stored
as float16 are widened to float32 once, here. The same input files always
give the same bytes.

The graph is written so that ONNX Runtime can keep its blocked (NCHWc)
layout from one convolution to the next: a weighted sum scales its terms with
1x1 depthwise convolutions, not with a scalar Mul, which that layout does not
take and which would make the runtime reorder the whole activation out and
back in around it (and around every Concat it feeds).
"""

import argparse
import hashlib
import os
import sys

import numpy as np
from onnx import TensorProto, helper

import ncnn_model
from ncnn_model import ACTIVATIONS, NcnnError
from onnx_writer import GraphWriter, finish_model, run_converter, write_model
# Deliberate mistakes for the agreement tests, which must reject them.
PLANTS = ("dcr-pixel-shuffle", "swapped-eltwise-coefficients")


class Converter(GraphWriter):
    def __init__(self, model, plant=None):
        super().__init__()
        self.model = model
        self.plant = plant
        self.alias = {}  # ncnn blob -> ONNX value name
        self.channels = {"input": 3}  # ONNX value name -> channel count
        self.plain_conv_outputs = set()  # convolutions without an activation
        self.count = 0

    def _name(self, blob):
        return self.alias.get(blob, blob)

    def _fresh(self, stem):
        self.count += 1
        return f"{stem}__{self.count}"

    def _activation(self, kind, params, source, target, name):
        if kind == "ReLU":
            self._node("Relu", [source], [target], name + "_relu")
        elif kind == "LeakyReLU":
            self._node("LeakyRelu", [source], [target], name + "_leaky", alpha=float(params[0]))
        elif kind == "Clip":
            low = self._initializer(name + "_min", np.float32(params[0]))
            high = self._initializer(name + "_max", np.float32(params[1]))
            self._node("Clip", [source, low, high], [target], name + "_clip")
        elif kind == "Sigmoid":
            self._node("Sigmoid", [source], [target], name + "_sigmoid")

    def _convolution(self, layer, ins, outs):
        p = layer.param
        kw = p(1)
        kh = p(11, kw)
        left = p(4, 0)
        top = p(14, left)
        pads = [top, left, p(16, top), p(15, left)]
        if min(pads) < 0:
            raise NcnnError(f"layer {layer.name}: automatic padding is not supported")
        if p(18, 0.0) != 0:
            raise NcnnError(f"layer {layer.name}: non-zero padding values are not supported")
        inputs = [ins[0], self._initializer(layer.name + "_weight", layer.weights["weight"])]
        if "bias" in layer.weights:
            inputs.append(self._initializer(layer.name + "_bias", layer.weights["bias"]))
        kind = ACTIVATIONS[p(9, 0)]
        if kind is None:
            self.plain_conv_outputs.add(outs[0])
        conv_out = outs[0] if kind is None else self._fresh(layer.name)
        self._node("Conv", inputs, [conv_out], layer.name, kernel_shape=[kh, kw], pads=pads,
                   strides=[p(13, p(3, 1)), p(3, 1)], dilations=[p(12, p(2, 1)), p(2, 1)])
        if kind is not None:
            self._activation(kind, p(10, []), conv_out, outs[0], layer.name)

    def _interp(self, layer, ins, outs):
        p = layer.param
        if p(3, 0) or p(4, 0) or p(5, 0):
            raise NcnnError(f"layer {layer.name}: resizing to a fixed size is not supported")
        kind, align = p(0, 0), p(6, 0)
        scales = self._initializer(layer.name + "_scales",
                                   np.array([1, 1, p(1, 1.0), p(2, 1.0)], np.float32))
        roi = self._initializer(layer.name + "_roi", np.zeros(0, np.float32))
        if kind == 1:
            attrs = dict(mode="nearest", coordinate_transformation_mode="asymmetric",
                         nearest_mode="floor")
        elif kind in (2, 3):
            attrs = dict(mode="linear" if kind == 2 else "cubic",
                         coordinate_transformation_mode="align_corners" if align else "half_pixel")
            if kind == 3:
                attrs.update(cubic_coeff_a=-0.75, exclude_outside=0)
        else:
            raise NcnnError(f"layer {layer.name}: resize type {kind} is not supported")
        self._node("Resize", [ins[0], roi, scales], outs, layer.name, **attrs)

    def _binary(self, layer, ins, outs):
        ops = {0: "Add", 1: "Sub", 2: "Mul", 3: "Div", 4: "Max", 5: "Min"}
        op = layer.param(0, 0)
        if op not in ops:
            raise NcnnError(f"layer {layer.name}: BinaryOp operation {op} is not supported")
        if layer.param(1, 0):
            ins = [ins[0], self._initializer(layer.name + "_b", np.float32(layer.param(2, 0.0)))]
        self._node(ops[op], ins, outs, layer.name)

    def _eltwise(self, layer, ins, outs):
        op, coeffs = layer.param(0, 1), layer.param(1, [])
        if op == 0:
            self._chain("Mul", ins, outs, layer.name)
            return
        if op == 2:
            self._node("Max", ins, outs, layer.name)
            return
        if op != 1:
            raise NcnnError(f"layer {layer.name}: Eltwise operation {op} is not supported")
        if not coeffs:
            self._node("Sum", ins, outs, layer.name)
            return
        if len(coeffs) != len(ins):
            raise NcnnError(f"layer {layer.name}: {len(coeffs)} coefficients for {len(ins)} inputs")
        if self.plant == "swapped-eltwise-coefficients":
            coeffs = coeffs[::-1]
        terms = []
        for i, (c, source) in enumerate(zip(coeffs, ins)):
            if c == 1:
                terms.append(source)
                continue
            scaled = self._fresh(layer.name)
            name = f"{layer.name}_scale{i}"
            if source in self.plain_conv_outputs:
                # ONNX Runtime folds a constant factor into the convolution's weights.
                factor = self._initializer(f"{layer.name}_coeff{i}", np.float32(c))
                self._node("Mul", [source, factor], [scaled], name)
            else:
                channels = self.channels[source]
                factor = self._initializer(f"{layer.name}_coeff{i}",
                                           np.full((channels, 1, 1, 1), c, np.float32))
                self._node("Conv", [source, factor], [scaled], name, kernel_shape=[1, 1],
                           group=channels)
            terms.append(scaled)
        self._node("Sum", terms, outs, layer.name)

    def _chain(self, op_type, ins, outs, name):
        current = ins[0]
        for i, other in enumerate(ins[1:], start=1):
            target = outs[0] if i == len(ins) - 1 else self._fresh(name)
            self._node(op_type, [current, other], [target], f"{name}_{i}")
            current = target

    def _count_channels(self, layer, ins, outs):
        if layer.type == "Input":
            return
        if layer.type == "Convolution":
            count = layer.param(0)
        elif layer.type == "Concat" and layer.param(0, 0) == 0:
            count = sum(self.channels[i] for i in ins)
        elif layer.type == "PixelShuffle":
            count = self.channels[ins[0]] // layer.param(0, 1) ** 2
        else:
            count = self.channels[ins[0]]
        for blob in outs:
            self.channels[self._name(blob)] = count

    def convert(self, doc):
        for layer in self.model.layers:
            ins = [self._name(b) for b in layer.inputs]
            outs = list(layer.outputs)
            if layer.type == "Input":
                self.alias[layer.outputs[0]] = "input"
            elif layer.type == "Split":
                # a convolution's output used more than once is no longer its own
                self.plain_conv_outputs.discard(ins[0])
                for blob in layer.outputs:
                    self.alias[blob] = ins[0]
            elif layer.type == "Convolution":
                self._convolution(layer, ins, outs)
            elif layer.type == "PReLU":
                slope = layer.weights["slope"]
                shape = (-1, 1, 1) if slope.size > 1 else (1,)
                self._node("PRelu", [ins[0], self._initializer(layer.name + "_slope",
                                                               slope.reshape(shape))],
                           outs, layer.name)
            elif layer.type == "PixelShuffle":
                mode = "CRD" if layer.param(1, 0) == 0 else "DCR"
                if self.plant == "dcr-pixel-shuffle":
                    mode = "DCR"
                self._node("DepthToSpace", ins, outs, layer.name,
                           blocksize=layer.param(0, 1), mode=mode)
            elif layer.type == "Interp":
                self._interp(layer, ins, outs)
            elif layer.type == "BinaryOp":
                self._binary(layer, ins, outs)
            elif layer.type == "Eltwise":
                self._eltwise(layer, ins, outs)
            elif layer.type == "Concat":
                self._node("Concat", ins, outs, layer.name, axis=layer.param(0, 0) + 1)
            else:
                raise NcnnError(f"layer {layer.name}: type {layer.type} is not supported")
            self._count_channels(layer, ins, outs)

        final = self._name(self.model.output_blob())
        if final != "output":
            self._node("Identity", [final], ["output"], "output_identity")
        graph = helper.make_graph(
            self.nodes, "upscaler",
            [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, "height", "width"])],
            [helper.make_tensor_value_info("output", TensorProto.FLOAT,
                                           [1, 3, "out_height", "out_width"])],
            self.initializers)
        return finish_model(graph, "tessavo ncnn_to_onnx", doc)


def convert_files(param_path, bin_path, target, plant=None):
    with open(param_path, "rb") as f:
        param_bytes = f.read()
    with open(bin_path, "rb") as f:
        bin_bytes = f.read()
    try:
        text = param_bytes.decode("ascii")
    except UnicodeDecodeError:
        raise NcnnError("the .param file is not ASCII text") from None
    model = ncnn_model.read_model(text, bin_bytes)
    doc = (f"converted from {os.path.basename(param_path)} (sha256 "
           f"{hashlib.sha256(param_bytes).hexdigest()}) and {os.path.basename(bin_path)} "
           f"(sha256 {hashlib.sha256(bin_bytes).hexdigest()})")
    write_model(Converter(model, plant).convert(doc), target)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("param", help="the model's .param file")
    parser.add_argument("bin", help="the model's .bin file")
    parser.add_argument("target", help="the .onnx file to write")
    parser.add_argument("--plant", choices=PLANTS,
                        help="for tests only: a deliberate mistake the agreement test must catch")
    return run_converter(
        "ncnn_to_onnx", parser, argv,
        lambda args: convert_files(args.param, args.bin, args.target, args.plant),
        source=lambda args: args.param, errors=(NcnnError,))


if __name__ == "__main__":
    sys.exit(main())
