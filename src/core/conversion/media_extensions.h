#pragma once

#include <QStringList>

namespace tessavo {

// The input extensions each kind of conversion page accepts: lower case,
// without the dot, in the order the file dialog lists them.
QStringList video_extensions();
QStringList audio_extensions();
QStringList image_extensions();

} // namespace tessavo
