#include "conversion/output_window.h"

#include "ui_output_ui.h"

#include "conversion/log_text.h"

#include <QScrollBar>
#include <QTextCursor>

namespace tessavo {

OutputWindow::OutputWindow(QWidget *parent)
    : QWidget(parent)
    , output_ui(std::make_unique<Ui_Form>())
{
    output_ui->setupUi(this);
    setFixedSize(554, 430);
    output_ui->progressBar->setFormat(tr("准备中…"));
}

OutputWindow::~OutputWindow() = default;

QPushButton *OutputWindow::stop_button() const
{
    return output_ui->pushButton;
}

QTextEdit *OutputWindow::log_view() const
{
    return output_ui->textEdit;
}

void OutputWindow::set_file_position(int index, int count)
{
    setWindowTitle(tr("执行程序（第 %1/%2 个文件）").arg(index + 1).arg(count));
}

void OutputWindow::append_log(const QString &text)
{
    QTextEdit *view = output_ui->textEdit;
    QScrollBar *bar = view->verticalScrollBar();
    const bool at_bottom = bar->value() == bar->maximum();

    // Inserted as plain text: ffmpeg prints things like "<stdin>" that
    // QTextEdit::append would take for markup.
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    bool first = view->document()->isEmpty();
    for (const QString &paragraph : split_log_paragraphs(text)) {
        if (!first)
            cursor.insertBlock();
        cursor.insertText(paragraph);
        first = false;
    }
    if (at_bottom)
        bar->setValue(bar->maximum());

    progress.feed(text);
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
