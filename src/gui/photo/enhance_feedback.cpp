#include "gui/photo/enhance_feedback.h"

#include "photo/enhance/cpu_enhancer.h"
#include "photo/enhance/enhance_engine.h"

#include <QElapsedTimer>
#include <QImageReader>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStatusBar>

#include <algorithm>
#include <cmath>

namespace tessavo::gui {

namespace {

// Rides on the progress dialog, so it goes when the dialog goes.
class TimeLeftClock : public QObject
{
    // Found again by findChild, which needs the class's own meta-object.
    Q_OBJECT

public:
    TimeLeftClock(QProgressDialog *dialog, int from)
        : QObject(dialog)
        , from(from)
    {
        setObjectName(QStringLiteral("time_left_clock"));
        timer.start();
    }
    QElapsedTimer timer;
    const int from;
    QString suffix; // what this clock last added to the dialog's text
};

} // namespace

bool confirm_long_enhancement(
    QWidget *parent, const QStringList &paths, const QString &model, int min_scale)
{
    qint64 pixels = 0;
    const ScaleSetting setting = read_scale_setting();
    for (const QString &path : paths) {
        const QSize size = QImageReader(path).size();
        if (!size.isValid())
            continue;
        // One too large is refused at once, before any work: no question
        // about the minutes it would take. The network's work is that of
        // its input, whatever the result's scale.
        const int scale
            = std::max(output_scale_for(setting, size.width(), size.height()), min_scale);
        if (CpuEnhancer::size_refusal(size.width(), size.height(), scale).isEmpty())
            pixels += qint64(size.width()) * size.height();
    }
    const double seconds = estimate_enhance_seconds(chosen_engine(), model, pixels);
    if (seconds <= 60)
        return true;
    const int minutes = int(std::ceil(seconds / 60));
    return QMessageBox::question(parent, QObject::tr("提示"),
               QObject::tr("预计需要约 %1 分钟，是否继续？").arg(minutes))
        == QMessageBox::Yes;
}

void show_progress_with_time_left(QProgressDialog *dialog, int value, int from, int to)
{
    if (!dialog)
        return;
    auto *clock = dialog->findChild<TimeLeftClock *>(QStringLiteral("time_left_clock"));
    // The pace is measured from the first value seen.
    if (!clock)
        clock = new TimeLeftClock(dialog, std::max(from, value));
    // The window may have changed the text meanwhile; only our line is replaced.
    QString text = dialog->labelText();
    if (!clock->suffix.isEmpty() && text.endsWith(clock->suffix))
        text.chop(clock->suffix.size());
    const auto left = seconds_left(clock->from, to, value, clock->timer.elapsed());
    clock->suffix = left && value < to ? QLatin1Char('\n') + time_left_text(*left) : QString();
    dialog->setLabelText(text + clock->suffix);
    dialog->setValue(value);
}

void show_engine_used(QMainWindow *window)
{
    const auto used = last_engine_used();
    if (!used)
        return;
    auto *label = window->findChild<QLabel *>(QStringLiteral("engine_label"));
    if (!label) {
        label = new QLabel(window);
        label->setObjectName(QStringLiteral("engine_label"));
        window->statusBar()->addPermanentWidget(label);
    }
    // A value that names no engine is said, not silently taken as 自动.
    const QString notice = unknown_engine_setting_notice();
    label->setText((notice.isEmpty() ? QString() : notice + QStringLiteral("；"))
        + QObject::tr("增强引擎：") + engine_label(*used));
}

} // namespace tessavo::gui

#include "enhance_feedback.moc"
