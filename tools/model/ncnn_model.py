"""Reads an ncnn model: the text .param graph and the weights of its .bin.

Only the layers the upscaler's networks use are known; anything else is
refused by name, and every byte of the .bin must be claimed by some layer.
"""

import struct
from dataclasses import dataclass, field

import numpy as np

MAGIC = 7767517
TAG_FP16 = 0x01306B47  # IEEE half floats follow, padded to 4 bytes
TAG_FP32 = 0x00000000  # raw float32 follows

# ncnn's Convolution activation_type values
ACTIVATIONS = {0: None, 1: "ReLU", 2: "LeakyReLU", 3: "Clip", 4: "Sigmoid"}
KNOWN_LAYERS = {"Input", "Split", "Convolution", "PReLU", "PixelShuffle", "Interp",
                "BinaryOp", "Eltwise", "Concat"}


class NcnnError(Exception):
    """The model files are damaged or use something we do not handle."""


@dataclass
class Layer:
    type: str
    name: str
    inputs: list
    outputs: list
    params: dict
    weights: dict = field(default_factory=dict)  # name -> float32 array
    weight_kinds: dict = field(default_factory=dict)  # name -> "fp16" | "fp32"

    def param(self, key, default=None):
        return self.params.get(key, default)


@dataclass
class Model:
    layers: list

    def layer_counts(self):
        counts = {}
        for layer in self.layers:
            counts[layer.type] = counts.get(layer.type, 0) + 1
        return counts

    def output_blob(self):
        """The blob called "output", else the one top nothing consumes."""
        consumed = {b for layer in self.layers for b in layer.inputs}
        tops = [b for layer in self.layers for b in layer.outputs]
        if "output" in tops:
            return "output"
        loose = [b for b in tops if b not in consumed]
        if len(loose) != 1:
            raise NcnnError(f"cannot tell the output blob among {loose}")
        return loose[0]


def _value(text):
    if any(c in text for c in ".eE"):
        return float(text)
    return int(text)


def _parse_params(tokens, where):
    params = {}
    for token in tokens:
        key, sep, value = token.partition("=")
        if not sep:
            raise NcnnError(f"{where}: malformed parameter {token!r}")
        key = int(key)
        if key <= -23300:  # an array: count, then the values
            items = value.split(",")
            count = int(items[0])
            if count != len(items) - 1:
                raise NcnnError(f"{where}: array {token!r} has the wrong length")
            params[-23300 - key] = [_value(v) for v in items[1:]]
        else:
            params[key] = _value(value)
    return params


def parse_param(text):
    lines = [line for line in text.splitlines() if line.strip()]
    if not lines or lines[0].strip() != str(MAGIC):
        raise NcnnError("not an ncnn .param file (bad magic number)")
    try:
        layer_count, _blob_count = (int(v) for v in lines[1].split())
    except (IndexError, ValueError):
        raise NcnnError("bad layer and blob counts") from None
    if len(lines) - 2 != layer_count:
        raise NcnnError(f"{layer_count} layers announced, {len(lines) - 2} found")
    layers = []
    for number, line in enumerate(lines[2:], start=3):
        tokens = line.split()
        where = f"line {number}"
        if len(tokens) < 4:
            raise NcnnError(f"{where}: too short")
        kind, name = tokens[0], tokens[1]
        if kind not in KNOWN_LAYERS:
            raise NcnnError(f"layer {name}: type {kind} is not supported")
        n_in, n_out = int(tokens[2]), int(tokens[3])
        blobs = tokens[4:4 + n_in + n_out]
        if len(blobs) != n_in + n_out:
            raise NcnnError(f"{where}: missing blob names")
        params = _parse_params(tokens[4 + n_in + n_out:], where)
        layers.append(Layer(kind, name, blobs[:n_in], blobs[n_in:], params))
    return layers


class _Reader:
    def __init__(self, data):
        self.data = data
        self.offset = 0

    def take(self, size, what):
        if self.offset + size > len(self.data):
            raise NcnnError(f"{what}: the .bin file ends too early")
        chunk = self.data[self.offset:self.offset + size]
        self.offset += size
        return chunk

    def floats(self, count, what):
        return np.frombuffer(self.take(4 * count, what), "<f4").astype(np.float32)

    def tagged(self, count, what):
        (tag,) = struct.unpack("<I", self.take(4, what))
        if tag == TAG_FP16:
            raw = self.take((2 * count + 3) // 4 * 4, what)
            return np.frombuffer(raw[:2 * count], "<f2").astype(np.float32), "fp16"
        if tag == TAG_FP32:
            return self.floats(count, what), "fp32"
        raise NcnnError(f"{what}: weight storage tag {tag:#010x} is not supported "
                        "(only float16 and float32)")


def _conv_weights(layer, reader):
    if layer.param(8, 0):
        raise NcnnError(f"layer {layer.name}: int8 convolution is not supported")
    if layer.param(19, 0):
        raise NcnnError(f"layer {layer.name}: dynamic weights are not supported")
    if layer.param(9, 0) not in ACTIVATIONS:
        raise NcnnError(f"layer {layer.name}: activation type {layer.param(9)} is not supported")
    outputs, size = layer.param(0, 0), layer.param(6, 0)
    kw = layer.param(1, 0)
    kh = layer.param(11, kw)
    if outputs <= 0 or kw <= 0 or kh <= 0 or size <= 0 or size % (outputs * kw * kh):
        raise NcnnError(f"layer {layer.name}: inconsistent weight size {size}")
    weight, kind = reader.tagged(size, f"layer {layer.name} weights")
    layer.weights["weight"] = weight.reshape(outputs, size // (outputs * kw * kh), kh, kw)
    layer.weight_kinds["weight"] = kind
    if layer.param(5, 0):
        layer.weights["bias"] = reader.floats(outputs, f"layer {layer.name} bias")
        layer.weight_kinds["bias"] = "fp32"


def read_model(param_text, bin_data):
    """Parses both files; refuses unknown layers and unused or missing bytes."""
    layers = parse_param(param_text)
    reader = _Reader(bin_data)
    for layer in layers:
        if layer.type == "Convolution":
            _conv_weights(layer, reader)
        elif layer.type == "PReLU":
            count = layer.param(0, 0)
            if count <= 0:
                raise NcnnError(f"layer {layer.name}: no slopes")
            layer.weights["slope"] = reader.floats(count, f"layer {layer.name} slopes")
            layer.weight_kinds["slope"] = "fp32"
    if reader.offset != len(bin_data):
        raise NcnnError(f"{len(bin_data) - reader.offset} bytes at the end of the .bin file "
                        "belong to no layer")
    return Model(layers)


def load(param_path, bin_path):
    with open(param_path, encoding="ascii") as f:
        text = f.read()
    with open(bin_path, "rb") as f:
        data = f.read()
    return read_model(text, data)
