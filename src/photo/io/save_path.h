#pragma once

#include <QString>

namespace tessavo {

// Where a batch writes the result for one input: the output directory joined
// with the input's file name, its extension replaced by ".png" when asked (a
// name without one gets ".png" appended; dots that begin a name don't count).
QString batch_save_path(const QString &output_dir, const QString &input, bool as_png);

} // namespace tessavo
