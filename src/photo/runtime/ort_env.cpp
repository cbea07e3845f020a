#include "photo/runtime/ort_env.h"

#include <onnxruntime_cxx_api.h>

namespace tessavo {

Ort::Env &shared_ort_env()
{
    // A photo tool has no business reporting to anyone: the runtime's
    // telemetry stays off on every platform it supports.
    static Ort::Env *env = [] {
        auto *created = new Ort::Env(ORT_LOGGING_LEVEL_WARNING, "tessavo");
        created->DisableTelemetryEvents();
        return created;
    }();
    return *env;
}

} // namespace tessavo
