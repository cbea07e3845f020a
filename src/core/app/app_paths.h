#pragma once

#include <QString>

namespace tessavo {

// The photo data directory ("page"): the segmentation model, the upscaler and
// its models. Found relative to the running executable, so the build tree and
// an installation behave alike; config/ and outputs stay relative to the
// working directory instead.
QString photo_data_dir();

// The directory of the programs only Tessavo runs (the upscaler), found the
// same way: lib/tessavo beside bin/.
QString private_program_dir();

} // namespace tessavo
