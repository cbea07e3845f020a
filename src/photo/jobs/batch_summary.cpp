/*
 * Builds the closing message from a title, a count line and up to two lists, each showing at most
 * 15 entries. Both lists share one cut flag, and the details are filled only when it is set, so
 * they stay empty for a short batch.
 */
#include "photo/jobs/batch_summary.h"

namespace tessavo {

namespace {

constexpr qsizetype listed_in_text = 15;

// Sets *cut but never clears it, so one flag can gather the outcome of several calls. An empty
// list gives no heading at all.
QString section(const QString &heading, const QStringList &lines, bool *cut)
{
    if (lines.isEmpty())
        return {};
    QString text = QStringLiteral("\n\n") + heading + QLatin1Char('\n')
        + lines.mid(0, listed_in_text).join(QLatin1Char('\n'));
    // With 18 lines, 15 are shown and the note counts the other 3.
    if (lines.size() > listed_in_text) {
        *cut = true;
        text += QStringLiteral("\n……另有 %1 个，见详细信息").arg(lines.size() - listed_in_text);
    }
    return text;
}

} // namespace

BatchSummary summarize_batch(
    bool cancelled, int total, int written, const QStringList &renamed, const QStringList &failures)
{
    BatchSummary summary;
    if (cancelled) {
        summary.title = QStringLiteral("提示");
        summary.text = QStringLiteral("已取消：完成 %1 / %2 个文件").arg(written).arg(total);
    } else {
        summary.title = QStringLiteral("完成");
        summary.text = QStringLiteral("批量处理完成!\n成功 %1 / %2 个文件").arg(written).arg(total);
        if (!failures.isEmpty())
            summary.text += QStringLiteral("，失败 %1 个").arg(failures.size());
    }
    const QString renamed_heading = QStringLiteral("以下结果的文件名已被占用，另存为:");
    const QString failed_heading = QStringLiteral("处理失败的文件:");
    bool cut = false;
    summary.text += section(renamed_heading, renamed, &cut);
    summary.text += section(failed_heading, failures, &cut);
    // One cut list is enough to put both in whole, even one that fitted the text.
    if (cut) {
        if (!renamed.isEmpty())
            summary.details
                += renamed_heading + QLatin1Char('\n') + renamed.join(QLatin1Char('\n'));
        if (!failures.isEmpty()) {
            if (!summary.details.isEmpty())
                summary.details += QStringLiteral("\n\n");
            summary.details
                += failed_heading + QLatin1Char('\n') + failures.join(QLatin1Char('\n'));
        }
    }
    return summary;
}

} // namespace tessavo
