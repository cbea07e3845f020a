#pragma once

#include <QString>

namespace tessavo {

// Where a batch writes the result for one input: the output directory joined
// with the input's file name, its extension replaced by ".png" when asked (a
// name without one gets ".png" appended; dots that begin a name don't count).
QString batch_save_path(const QString &output_dir, const QString &input, bool as_png);

// Claims the first of numbered_path(wanted, 1, 2, ...) that does not exist yet
// by creating it empty, so that nothing already there is ever replaced, and
// returns it. Throws PhotoError when no name can be claimed.
QString claim_free_path(const QString &wanted);

} // namespace tessavo
