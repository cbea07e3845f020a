"""Writes a one-node ONNX model (y = x * 2) used to check that ONNX Runtime loads and runs."""
import sys

import onnx
from onnx import TensorProto, helper

x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3])
y = helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 3])
two = helper.make_tensor("two", TensorProto.FLOAT, [1], [2.0])
node = helper.make_node("Mul", ["x", "two"], ["y"])
graph = helper.make_graph([node], "double", [x], [y], initializer=[two])
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
model.ir_version = 7
onnx.checker.check_model(model)
onnx.save(model, sys.argv[1])
