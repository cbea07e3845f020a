#include "fuzz_support.h"

#include <QFile>
#include <QTemporaryDir>

namespace tessavo::fuzz {

QString scratch_path(const QString &name)
{
    // Removed at exit; libFuzzer ends its runs through exit().
    static const QTemporaryDir dir;
    FUZZ_CHECK(dir.isValid());
    return dir.filePath(name);
}

void write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(bytes) == bytes.size());
}

} // namespace tessavo::fuzz
