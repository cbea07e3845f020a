#pragma once

#include <QByteArray>
#include <QList>

#include "core/text/lines.h"

namespace tessavo {

// Picks the upscaler's own progress lines ("37.50%") out of its standard
// error as it arrives in chunks; a line may straddle two chunks.
class ToolProgressParser
{
public:
    // The percentages (0..100) of the lines completed by this chunk.
    QList<double> feed(const QByteArray &chunk);

private:
    LineBuffer unfinished;
};

} // namespace tessavo
