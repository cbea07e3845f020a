#include "conversion/batch_outcome.h"

#include <algorithm>

namespace tessavo {

bool all_succeeded(const QList<FileOutcome> &outcomes)
{
    return std::all_of(outcomes.cbegin(), outcomes.cend(),
        [](const FileOutcome &o) { return o.result == FileOutcome::Result::Succeeded; });
}

QString batch_summary(const QList<FileOutcome> &outcomes)
{
    if (all_succeeded(outcomes))
        return QStringLiteral("所有文件执行已完成！");
    const auto succeeded = std::count_if(outcomes.cbegin(), outcomes.cend(),
        [](const auto &o) { return o.result == FileOutcome::Result::Succeeded; });
    QString text = QStringLiteral("共 %1 个文件，%2 个成功，%3 个未完成：")
                       .arg(outcomes.size())
                       .arg(succeeded)
                       .arg(outcomes.size() - succeeded);
    for (const FileOutcome &o : outcomes) {
        if (o.result == FileOutcome::Result::Succeeded)
            continue;
        text += u"\n\n" + o.input_file + u"\n" + o.reason;
        for (const QString &line : o.last_lines)
            text += u"\n    " + line;
    }
    return text;
}

} // namespace tessavo
