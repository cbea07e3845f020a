#pragma once

#include <QString>
#include <QStringList>

namespace tessavo {

// What the box at the end of a photo batch says.
struct BatchSummary
{
    QString title;
    QString text;
    QString details; // the full lists when the text had to shorten them
};

// How many of total files were written, which results were saved under
// another name ("input → output") and which files failed ("path: reason").
// A cancelled batch says so first. Long lists are cut in the text and given
// whole in the details.
BatchSummary summarize_batch(bool cancelled, int total, int written, const QStringList &renamed,
    const QStringList &failures);

} // namespace tessavo
