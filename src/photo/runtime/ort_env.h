#pragma once

namespace Ort { // NOLINT(readability-identifier-naming): ONNX Runtime's own
struct Env;
}

namespace tessavo {

// The one ONNX Runtime environment of the process, shared by the cut-out and
// the enhancement sessions. Created on first use and never destroyed:
// sessions may outlive static destruction order.
Ort::Env &shared_ort_env();

} // namespace tessavo
