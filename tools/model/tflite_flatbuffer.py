"""Minimal reader of the TensorFlow Lite flatbuffer format.

Debian packages no TFLite schema, so the tables are read by field index as
laid out in the public schema.fbs. Only what a float model of a single
subgraph needs is decoded; operator options stay raw tables, so that each
consumer (converter, reference interpreter) decodes them on its own.
"""

import struct
from dataclasses import dataclass, field

import numpy as np

BUILTIN_NAMES = {
    0: "ADD",
    1: "AVERAGE_POOL_2D",
    2: "CONCATENATION",
    3: "CONV_2D",
    4: "DEPTHWISE_CONV_2D",
    6: "DEQUANTIZE",
    14: "LOGISTIC",
    17: "MAX_POOL_2D",
    18: "MUL",
    19: "RELU",
    21: "RELU6",
    22: "RESHAPE",
    23: "RESIZE_BILINEAR",
    32: "CUSTOM",
    34: "PAD",
    54: "PRELU",
    117: "HARD_SWISH",
}

# TensorType enum -> NumPy little-endian dtype
TENSOR_TYPES = {
    0: np.dtype("<f4"),
    1: np.dtype("<f2"),
    2: np.dtype("<i4"),
    3: np.dtype("u1"),
    4: np.dtype("<i8"),
    9: np.dtype("i1"),
}


class FlatbufferError(ValueError):
    """The file is not a well-formed TFLite flatbuffer."""


class Table:
    """A flatbuffer table: fields are addressed by their index in the schema."""

    def __init__(self, data, pos):
        self.data = data
        self.pos = pos
        self._check(pos, 4)
        vtable = pos - struct.unpack_from("<i", data, pos)[0]
        self._check(vtable, 4)
        self.vtable = vtable
        self.vtable_size = struct.unpack_from("<H", data, vtable)[0]

    def _check(self, pos, size):
        if pos < 0 or pos + size > len(self.data):
            raise FlatbufferError(f"offset {pos} (+{size}) lies outside the file")

    def _field(self, index):
        slot = 4 + 2 * index
        if slot + 2 > self.vtable_size:
            return None
        offset = struct.unpack_from("<H", self.data, self.vtable + slot)[0]
        return self.pos + offset if offset else None

    def scalar(self, index, fmt, default=0):
        pos = self._field(index)
        if pos is None:
            return default
        self._check(pos, struct.calcsize(fmt))
        return struct.unpack_from("<" + fmt, self.data, pos)[0]

    def _target(self, index):
        pos = self._field(index)
        if pos is None:
            return None
        self._check(pos, 4)
        return pos + struct.unpack_from("<I", self.data, pos)[0]

    def table(self, index):
        pos = self._target(index)
        return None if pos is None else Table(self.data, pos)

    def _vector(self, index):
        pos = self._target(index)
        if pos is None:
            return None, 0
        self._check(pos, 4)
        return pos + 4, struct.unpack_from("<I", self.data, pos)[0]

    def array(self, index, dtype):
        start, count = self._vector(index)
        if start is None:
            return None
        dtype = np.dtype(dtype)
        self._check(start, count * dtype.itemsize)
        return np.frombuffer(self.data, dtype, count, start)

    def tables(self, index):
        start, count = self._vector(index)
        if start is None:
            return []
        self._check(start, 4 * count)
        result = []
        for i in range(count):
            pos = start + 4 * i
            result.append(Table(self.data, pos + struct.unpack_from("<I", self.data, pos)[0]))
        return result

    def string(self, index):
        raw = self.array(index, "u1")
        return None if raw is None else raw.tobytes().decode("utf-8")


@dataclass
class Tensor:
    name: str
    shape: tuple
    dtype: np.dtype
    data: object = None  # np.ndarray for constants, None for activations


@dataclass
class Operator:
    opcode: str  # builtin name, or the custom op's own name
    inputs: list
    outputs: list
    options: object = None  # raw options Table, or None
    custom_options: bytes = b""


@dataclass
class Model:
    tensors: list
    operators: list
    inputs: list
    outputs: list
    description: str = ""
    opcode_counts: dict = field(default_factory=dict)


def _opcode_name(code):
    builtin = max(code.scalar(0, "b", 0), code.scalar(3, "i", 0))
    if builtin == 32:
        custom = code.string(1)
        if not custom:
            raise FlatbufferError("custom operator without a name")
        return custom
    if builtin not in BUILTIN_NAMES:
        raise FlatbufferError(f"unsupported builtin operator code {builtin}")
    return BUILTIN_NAMES[builtin]


def _indices(table, index):
    values = table.array(index, "<i4")
    return [] if values is None else [int(i) for i in values]


def _buffer_bytes(data, buffer):
    raw = buffer.array(0, "u1")
    if raw is not None and len(raw):
        return raw.tobytes()
    offset, size = buffer.scalar(1, "Q", 0), buffer.scalar(2, "Q", 0)
    if offset > 1 and size:
        if offset + size > len(data):
            raise FlatbufferError("buffer lies outside the file")
        return bytes(data[offset:offset + size])
    return None


def parse(data):
    """Decodes the first subgraph of a .tflite file held in `data` (bytes)."""
    if len(data) < 8 or data[4:8] != b"TFL3":
        raise FlatbufferError("not a TFLite model (no TFL3 identifier)")
    model = Table(data, struct.unpack_from("<I", data, 0)[0])
    codes = [_opcode_name(c) for c in model.tables(1)]
    subgraphs = model.tables(2)
    if len(subgraphs) != 1:
        raise FlatbufferError(f"expected one subgraph, found {len(subgraphs)}")
    buffers = model.tables(4)
    graph = subgraphs[0]

    tensors = []
    for t in graph.tables(0):
        type_code = t.scalar(1, "b", 0)
        if type_code not in TENSOR_TYPES:
            raise FlatbufferError(f"unsupported tensor type {type_code}")
        dtype = TENSOR_TYPES[type_code]
        shape_array = t.array(0, "<i4")
        shape = tuple(int(d) for d in shape_array) if shape_array is not None else ()
        buffer_index = t.scalar(2, "I", 0)
        values = None
        if buffer_index:
            if buffer_index >= len(buffers):
                raise FlatbufferError(f"tensor refers to missing buffer {buffer_index}")
            raw = _buffer_bytes(data, buffers[buffer_index])
            if raw is not None:
                count = int(np.prod(shape)) if shape else 1
                if len(raw) != count * dtype.itemsize:
                    raise FlatbufferError(f"buffer of tensor {t.string(3)} has the wrong size")
                values = np.frombuffer(raw, dtype).reshape(shape).copy()
        tensors.append(Tensor(t.string(3) or "", shape, dtype, values))

    operators = []
    counts = {}
    for op in graph.tables(3):
        index = op.scalar(0, "I", 0)
        if index >= len(codes):
            raise FlatbufferError(f"operator refers to missing opcode {index}")
        custom = op.array(5, "u1")
        operator = Operator(
            opcode=codes[index],
            inputs=_indices(op, 1),
            outputs=_indices(op, 2),
            options=op.table(4),
            custom_options=b"" if custom is None else custom.tobytes(),
        )
        for i in operator.inputs + operator.outputs:
            if i >= len(tensors):
                raise FlatbufferError(f"operator refers to missing tensor {i}")
        operators.append(operator)
        counts[operator.opcode] = counts.get(operator.opcode, 0) + 1

    return Model(
        tensors=tensors,
        operators=operators,
        inputs=_indices(graph, 1),
        outputs=_indices(graph, 2),
        description=model.string(3) or "",
        opcode_counts=counts,
    )


def load(path):
    with open(path, "rb") as f:
        return parse(f.read())
