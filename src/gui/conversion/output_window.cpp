#include "conversion/output_window.h"

#include "ui_output_ui.h"

#include "conversion/log_text.h"

namespace tessavo {

OutputWindow::OutputWindow(QWidget *parent)
    : QWidget(parent)
    , output_ui(std::make_unique<Ui_Form>())
{
    output_ui->setupUi(this);
    setFixedSize(554, 430);
    output_ui->progressBar->setFormat(tr("准备中…"));

    QPlainTextEdit *view = output_ui->textEdit;
    view->setUndoRedoEnabled(false);
    view->setMaximumBlockCount(kept_lines);

    m_flush_timer.setInterval(flush_interval_ms);
    connect(&m_flush_timer, &QTimer::timeout, this, [this] {
        if (m_pending.isEmpty())
            m_flush_timer.stop();
        else
            flush_log();
    });
}

OutputWindow::~OutputWindow() = default;

QPushButton *OutputWindow::stop_button() const
{
    return output_ui->pushButton;
}

QPlainTextEdit *OutputWindow::log_view() const
{
    return output_ui->textEdit;
}

void OutputWindow::set_file_position(int index, int count)
{
    setWindowTitle(tr("执行程序（第 %1/%2 个文件）").arg(index + 1).arg(count));
}

void OutputWindow::append_log(const QString &text)
{
    feed_progress(text);
    // Only what the view will keep is copied; older paragraphs would be
    // dropped by the view anyway.
    m_pending.append(last_log_paragraphs(text, kept_lines, line_limit));
    if (m_pending.size() > kept_lines)
        m_pending.remove(0, m_pending.size() - kept_lines);
    if (!m_flush_timer.isActive()) {
        flush_log();
        m_flush_timer.start();
    }
}

void OutputWindow::feed_progress(QStringView text)
{
    // The progress reads whole lines; a line without end is held here, cut,
    // so output without line breaks costs no memory.
    qsizetype last_break = text.size() - 1;
    while (last_break >= 0 && text[last_break] != u'\n' && text[last_break] != u'\r')
        --last_break;
    if (last_break >= 0) {
        QStringView complete = text.first(last_break + 1);
        if (m_progress_partial_cut) {
            // The rest of a line far too long to be a status line.
            qsizetype end = 0;
            while (complete[end] != u'\n' && complete[end] != u'\r')
                ++end;
            complete = complete.sliced(end + 1);
        } else {
            progress.feed(m_progress_partial);
        }
        progress.feed(complete);
        m_progress_partial.clear();
        m_progress_partial_cut = false;
    }
    append_capped(
        m_progress_partial, m_progress_partial_cut, text.sliced(last_break + 1), line_limit);
}

void OutputWindow::flush_log()
{
    if (m_pending.isEmpty())
        return;
    // Plain text, never markup: ffmpeg prints things like "<stdin>". The
    // view stays at the bottom if it was there.
    output_ui->textEdit->appendPlainText(m_pending.join(u'\n'));
    m_pending.clear();
    show_progress();
}

void OutputWindow::show_progress()
{
    const auto percent = progress.percent();
    if (!percent)
        return;
    QProgressBar *bar = output_ui->progressBar;
    bar->setRange(0, 100);
    bar->setValue(*percent);
    const auto left = progress.seconds_left();
    bar->setFormat(left ? tr("%p%  剩余 %1").arg(format_time_left(*left)) : tr("%p%"));
}

} // namespace tessavo
