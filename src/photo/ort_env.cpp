/*
 * The function-local static makes construction on the first call thread-safe; later calls return
 * the same object.
 */
#include "ort_env.h"

#include <onnxruntime_cxx_api.h>

namespace tessavo {

Ort::Env &shared_ort_env()
{
    static Ort::Env *env = new Ort::Env(ORT_LOGGING_LEVEL_WARNING, "tessavo");
    return *env;
}

} // namespace tessavo
