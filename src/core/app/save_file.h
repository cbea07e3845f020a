#pragma once

#include <QByteArray>
#include <QString>

class QSaveFile;

namespace tessavo {

// Finishes a QSaveFile so that success means the whole file is on disk.
// Qt 6.4's commit() reports success even when its final flush failed (a full
// disk then leaves a 0-byte file in place of the old one), so every stage is
// checked here: an earlier write error, flush(), fsync() and the commit
// itself. On failure the writing is cancelled, the temporary file removed,
// the old file left as it was, and error says why.
bool commit_save_file(QSaveFile &file, QString *error = nullptr);

// Replaces path with bytes through QSaveFile and commit_save_file().
bool write_file_atomically(const QString &path, const QByteArray &bytes, QString *error = nullptr);

} // namespace tessavo
