"""What both model converters share: building the ONNX graph node by node,
finishing and checking the model, writing it so that a half-written file is
never left where the program looks for it, and the command line's end."""

import os
import sys
import tempfile

import numpy as np
import onnx
from onnx import helper, numpy_helper

OPSET = 17  # HardSwish needs 14; 17 is the newest python3-onnx 1.12 writes
IR_VERSION = 8


class GraphWriter:
    """Collects nodes and initializers; converters derive from it."""

    def __init__(self):
        self.nodes = []
        self.initializers = []

    def _initializer(self, name, array):
        self.initializers.append(numpy_helper.from_array(np.asarray(array), name))
        return name

    def _node(self, op_type, inputs, outputs, name, **attrs):
        self.nodes.append(helper.make_node(op_type, inputs, outputs, name=name, **attrs))


def finish_model(graph, producer, description):
    model = helper.make_model(graph, producer_name=producer,
                              opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = IR_VERSION
    model.doc_string = description
    onnx.checker.check_model(model, full_check=True)
    return model


def write_model(model, target):
    serialized = model.SerializeToString()
    directory = os.path.dirname(os.path.abspath(target))
    os.makedirs(directory, exist_ok=True)
    fd, temporary = tempfile.mkstemp(dir=directory, suffix=".part")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(serialized)
        os.chmod(temporary, 0o644)
        os.replace(temporary, target)
    except BaseException:
        os.unlink(temporary)
        raise


def run_converter(name, parser, argv, convert, source, errors):
    """Parses argv and calls convert(args); a failure the converter expects
    (a bad file, or one of errors) becomes one line on stderr naming
    source(args), and exit status 1."""
    args = parser.parse_args(argv)
    try:
        convert(args)
    except (OSError, ValueError, onnx.checker.ValidationError, *errors) as e:
        print(f"{name}: {source(args)}: {e}", file=sys.stderr)
        return 1
    return 0
