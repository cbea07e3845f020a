/*
 * Builds output paths as text from the working directory, the kind's folder and the input's name;
 * only is_same_existing_file() consults the file system.
 */
#include "core/conversion/output_paths.h"

#include "core/conversion/conversion_kind.h"

#include <QDir>
#include <QFileInfo>

namespace tessavo {

QString output_root_name()
{
    return QStringLiteral("Tessavo");
}

QString output_directory(const ConversionKind &kind)
{
    return QDir::current().absoluteFilePath(output_root_name() + u'/' + kind.sub_folder);
}

QString output_base_name(const QString &input_file)
{
    // Without a slash lastIndexOf() gives -1, so the slice starts at 0. "/in/a.b.mkv" becomes
    // "a.b".
    const QString name = input_file.sliced(input_file.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.first(dot);
}

QString output_file_path(
    const QString &directory, const QString &input_file, const QString &output_format)
{
    return directory + u'/' + output_base_name(input_file) + u'.' + output_format.toLower();
}

bool is_same_existing_file(const QString &a, const QString &b)
{
    const QString canonical_a = QFileInfo(a).canonicalFilePath();
    // A missing file has an empty canonical path, so without this check two missing files would
    // count as the same.
    return !canonical_a.isEmpty() && canonical_a == QFileInfo(b).canonicalFilePath();
}

} // namespace tessavo
