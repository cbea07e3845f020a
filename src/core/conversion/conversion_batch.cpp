/*
 * Takes the files of a batch one by one from a reserved temporary output to a recorded outcome.
 * For each file the caller gets a path from reserve_output, feeds in ffmpeg's text and closes with
 * finish_current, or with skip_current when it cannot be converted. Both closing calls append one
 * outcome and advance next, so outcome i belongs to file i. start() must come first, because
 * kind() dereferences the pointer set there.
 */
#include "core/conversion/conversion_batch.h"

#include "core/app/folder_temporary.h"
#include "core/conversion/output_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace tessavo {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("tessavo::ConversionRunner", text);
}

} // namespace

void ConversionBatch::start(
    const ConversionKind &kind, const QString &format, const QStringList &inputs)
{
    // Only the address is kept, so the kind must outlive the batch; the ones in
    // conversion_kind.cpp are static.
    batch_kind = &kind;
    output_format = format;
    files = inputs;
    next = 0;
    results.clear();
    started = file_clock_now();
    staged.reset();
    messages = {};
}

void ConversionBatch::clear()
{
    files.clear();
    next = 0;
    results.clear();
    staged.reset();
}

QString ConversionBatch::reserve_output(QString *reason)
{
    const QString directory = output_directory(kind());
    if (!QDir().mkpath(directory)) {
        *reason = tr("无法创建输出目录: %1").arg(directory);
        return {};
    }
    // What a killed run left there (its ffmpeg died with it) goes now.
    remove_stale_temporaries(directory);
    const QString output = output_file_path(directory, current_input(), output_format);
    if (is_same_existing_file(current_input(), output)) {
        *reason = tr("输入文件就是输出文件，转换会毁掉它，已跳过: %1").arg(output);
        return {};
    }
    // ffmpeg writes beside the final name; only a good result is moved there.
    auto output_file = std::make_unique<StagedOutput>();
    QString error;
    if (!output_file->reserve(output, &error)) {
        *reason = tr("无法在输出目录中创建临时文件: %1").arg(error);
        return {};
    }
    // Handed over only once reserved, so finish_current never tries to publish an output without a
    // temporary file.
    staged = std::move(output_file);
    // Text fed before this point is dropped, so the previous file's errors cannot count against
    // this one.
    messages = {};
    return staged->temporary_path();
}

void ConversionBatch::finish_current(FileOutcome outcome, QString *note)
{
    using Result = FileOutcome::Result;
    // ffmpeg may exit 0 after failing to write: a disk full at the trailer.
    if (outcome.result == Result::Succeeded && messages.reports_write_failure()) {
        // Changed before the output is handled below, so the damaged file is discarded instead of
        // published.
        outcome.result = Result::Failed;
        outcome.reason = tr("ffmpeg 报告输出文件写入失败");
    }
    QString temporary;
    QString final_path;
    if (staged) {
        // Both paths are copied out because the messages below still need them after staged is
        // gone.
        temporary = staged->temporary_path();
        final_path = staged->final_path();
        QString published;
        QString error;
        if (outcome.result != Result::Succeeded) {
            staged->discard();
        } else if (!staged->publish(started, &published, &error)) {
            outcome.result = Result::Failed;
            outcome.reason = tr("无法把结果存为 %1: %2").arg(final_path, error);
        } else if (published != final_path) {
            outcome.saved_as = published;
            if (note)
                *note = tr("%1 是本批次或其他程序刚写出的结果，没有覆盖它；本文件的结果另存为 %2")
                            .arg(final_path, published);
        }
        staged.reset();
    }
    if (outcome.result != Result::Succeeded) {
        // ffmpeg names the hidden file it wrote; the user knows the output's name.
        outcome.last_lines.clear();
        // The full path is replaced first, then the bare file name, for lines that mention the
        // file without its folder.
        for (QString line : messages.explaining_lines()) {
            if (!temporary.isEmpty())
                line.replace(temporary, final_path)
                    .replace(QFileInfo(temporary).fileName(), QFileInfo(final_path).fileName());
            outcome.last_lines << line;
        }
    }
    results.append(outcome);
    ++next;
}

void ConversionBatch::skip_current(const QString &reason)
{
    staged.reset();
    results.append({current_input(), FileOutcome::Result::Failed, reason, {}, {}});
    ++next;
}

} // namespace tessavo
