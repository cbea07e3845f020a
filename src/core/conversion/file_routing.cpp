#include "core/conversion/file_routing.h"

#include "core/conversion/conversion_kind.h"

#include <QFileInfo>

#include <array>

namespace tessavo {

namespace {

// The pages files may be added to, in the order their extensions are tried.
// The compression page takes the video page's extensions, so it never gets
// files from here.
std::array<const ConversionKind *, 3> pages_for_files()
{
    return {&video_kind(), &audio_kind(), &image_kind()};
}

} // namespace

FileRouting route_files(const QStringList &paths, const PhotoToolReads &photo_tool_reads)
{
    FileRouting routing;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        const auto refuse = [&](const QString &why) {
            routing.problems.append(QStringLiteral("%1：%2").arg(path, why));
        };
        if (!info.exists()) {
            refuse(QStringLiteral("文件不存在"));
            continue;
        }
        if (info.isDir()) {
            refuse(QStringLiteral("这是文件夹，请给出其中的文件"));
            continue;
        }
        if (!info.isFile() || !info.isReadable()) {
            refuse(QStringLiteral("无法读取"));
            continue;
        }
        const QString absolute = info.absoluteFilePath();
        if (photo_tool_reads(absolute)) {
            routing.files.append({absolute, nullptr});
            continue;
        }
        const ConversionKind *page = nullptr;
        for (const ConversionKind *kind : pages_for_files()) {
            if (kind->accepts(absolute)) {
                page = kind;
                break;
            }
        }
        if (page)
            routing.files.append({absolute, page});
        else
            refuse(QStringLiteral("不支持的文件类型（只能打开图片、视频和音频文件）"));
    }
    return routing;
}

} // namespace tessavo
