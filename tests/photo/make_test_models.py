"""Writes the tiny segmentation models the photo tests run, into DIR.

Each takes a 1x3x320x320 float input and gives scores that are known exactly:
  copy_red.onnx  output 0 = channels R and G (1x2x320x320), so channel 0 is R;
                 output 1 = channel B, which must be ignored
  flat.onnx      every score 0.5
  narrow.onnx    R * 0.2 (a range below 0.25 for any image)
  broken.onnx    not a model at all
"""
import os
import sys

import onnx
from onnx import TensorProto, helper

N = 320


def ints(name, values):
    return helper.make_tensor(name, TensorProto.INT64, [len(values)], values)


def channels(out, first, last):
    return helper.make_node("Slice", ["x", f"s{first}", f"e{last}", "axis1"], [out])


def save(path, nodes, outputs, initializers):
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3, N, N])
    used = {name for node in nodes for name in node.input}
    initializers = [t for t in initializers if t.name in used]
    graph = helper.make_graph(nodes, "scores", [x], outputs, initializer=initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, path)


def out(name, c):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, c, N, N])


def bounds():
    return [ints("s0", [0]), ints("e1", [1]), ints("e2", [2]), ints("s2", [2]), ints("e3", [3]),
            ints("axis1", [1])]


def scalar(name, value):
    return helper.make_tensor(name, TensorProto.FLOAT, [], [value])


dest = sys.argv[1]
os.makedirs(dest, exist_ok=True)
save(os.path.join(dest, "copy_red.onnx"),
     [channels("rg", 0, 2), channels("b", 2, 3)], [out("rg", 2), out("b", 1)], bounds())
save(os.path.join(dest, "flat.onnx"),
     [channels("r", 0, 1), helper.make_node("Mul", ["r", "zero"], ["z"]),
      helper.make_node("Add", ["z", "half"], ["y"])],
     [out("y", 1)], bounds() + [scalar("zero", 0.0), scalar("half", 0.5)])
save(os.path.join(dest, "narrow.onnx"),
     [channels("r", 0, 1), helper.make_node("Mul", ["r", "fifth"], ["y"])],
     [out("y", 1)], bounds() + [scalar("fifth", 0.2)])
with open(os.path.join(dest, "broken.onnx"), "wb") as f:
    f.write(b"this is not an ONNX model\n")
