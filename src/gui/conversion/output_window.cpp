#include "gui/conversion/output_window.h"

#include "ui_output_ui.h"

#include "core/conversion/log_text.h"

#include <QScrollBar>

#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>

namespace tessavo {

OutputWindow::OutputWindow(QWidget *parent)
    : QWidget(parent)
    , output_ui(std::make_unique<Ui_Form>())
{
    output_ui->setupUi(this);
    setFixedSize(554, 430);
    output_ui->progressBar->setFormat(tr("准备中…"));

    output_ui->textEdit->setUndoRedoEnabled(false);

    flush_timer.setInterval(flush_interval_ms);
    connect(&flush_timer, &QTimer::timeout, this, [this] {
        if (pending.isEmpty())
            flush_timer.stop();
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
    pending.append(last_log_paragraphs(text, kept_lines, line_limit));
    if (pending.size() > kept_lines)
        pending.remove(0, pending.size() - kept_lines);
    if (!flush_timer.isActive()) {
        flush_log();
        flush_timer.start();
    }
}

void OutputWindow::feed_progress(QStringView text)
{
    // The progress reads whole lines; a line without end is held here, cut,
    // so output without line breaks costs no memory.
    const qsizetype last_break = find_last_line_break(text, text.size());
    if (last_break >= 0) {
        QStringView complete = text.first(last_break + 1);
        if (progress_partial_cut) {
            // The rest of a line far too long to be a status line.
            complete = complete.sliced(find_line_break(complete, 0) + 1);
            progress_partial.clear();
        }
        if (!progress.position_seconds()) {
            progress.feed(progress_partial);
            progress.feed(complete);
        } else if (const qsizetype at = complete.lastIndexOf(u"time="); at >= 0) {
            // Once ffmpeg reports its position, only the newest status line
            // counts: the bar shows no state in between, and reading every
            // one would cost more than the rest of the window.
            const qsizetype begin = find_last_line_break(complete, at) + 1;
            const qsizetype end = find_line_break(complete, at);
            // Read at the next flush, so a flood of one-line reads costs one
            // parse per flush, not one per line.
            newest_status = begin == 0 ? progress_partial : QString();
            newest_status += complete.sliced(begin, end + 1 - begin);
        }
        progress_partial.clear();
        progress_partial_cut = false;
    }
    append_capped(progress_partial, progress_partial_cut, text.sliced(last_break + 1), line_limit);
}

void OutputWindow::flush_log()
{
    if (pending.isEmpty())
        return;
    QPlainTextEdit *view = output_ui->textEdit;
    QScrollBar *bar = view->verticalScrollBar();
    const bool at_bottom = bar->value() == bar->maximum();
    // Where a reader who scrolled back is, to keep those lines in view.
    const int top_block = at_bottom ? 0 : view->cursorForPosition(QPoint(0, 0)).blockNumber();
    const int removed
        = drop_first_blocks(view->document()->blockCount() + int(pending.size()) - kept_lines);
    // Plain text, never markup: ffmpeg prints things like "<stdin>".
    view->appendPlainText(pending.join(u'\n'));
    pending.clear();
    progress.feed(newest_status);
    newest_status.clear();
    if (at_bottom)
        bar->setValue(bar->maximum());
    else
        bar->setValue(view->document()
                          ->findBlockByNumber(std::max(0, top_block - removed))
                          .firstLineNumber());
    show_progress();
}

int OutputWindow::drop_first_blocks(int count)
{
    // Not QTextDocument::setMaximumBlockCount: it finds the cut by moving a
    // cursor block by block, which lays out every block it passes.
    QTextDocument *document = output_ui->textEdit->document();
    if (count <= 0)
        return 0;
    QTextCursor cursor(document);
    if (count >= document->blockCount()) {
        count = document->blockCount();
        cursor.select(QTextCursor::Document);
    } else {
        cursor.setPosition(document->findBlockByNumber(count).position(), QTextCursor::KeepAnchor);
    }
    cursor.removeSelectedText();
    return count;
}

void OutputWindow::set_pass(int pass, int count, const QString &label)
{
    pass_count = std::max(1, count);
    pass_index = std::clamp(pass - 1, 0, pass_count - 1);
    pass_label = label;
    // A new ffmpeg starts its duration and positions afresh.
    progress = FfmpegProgress();
    progress_partial.clear();
    progress_partial_cut = false;
    newest_status.clear();
    QProgressBar *bar = output_ui->progressBar;
    bar->setRange(0, 100);
    bar->setValue(100 * pass_index / pass_count);
    bar->setFormat(label + u"  " + tr("准备中…"));
    emit progress_changed(double(pass_index) / pass_count);
}

void OutputWindow::show_progress()
{
    const auto percent = progress.percent();
    if (!percent)
        return;
    const double in_pass = *percent / 100.0;
    const double fraction = (pass_index + in_pass) / pass_count;
    QProgressBar *bar = output_ui->progressBar;
    bar->setRange(0, 100);
    bar->setValue(int(fraction * 100));
    std::optional<double> left = progress.seconds_left();
    // The passes still to come take as long as this one in all.
    if (left && pass_index + 1 < pass_count && in_pass > 0 && in_pass < 1)
        *left += *left / (1 - in_pass) * (pass_count - 1 - pass_index);
    const QString prefix = pass_label.isEmpty() ? QString() : pass_label + u"  ";
    bar->setFormat(prefix + (left ? tr("%p%  剩余 %1").arg(format_time_left(*left)) : tr("%p%")));
    emit progress_changed(fraction);
}

} // namespace tessavo
