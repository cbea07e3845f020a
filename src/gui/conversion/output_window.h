#pragma once

#include "core/conversion/ffmpeg_progress.h"

#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>

class QPlainTextEdit;
class QPushButton;
class Ui_Form;

namespace tessavo {

// The log window of one file of a batch: ffmpeg's output as it arrives, a
// progress bar with the time left, and the stop button "终止".
//
// ffmpeg can print faster than any text view lays out, so the view keeps
// only the last kept_lines paragraphs, each cut at line_limit characters,
// and takes what arrives in one append at most every flush_interval_ms.
class OutputWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kept_lines = 5000;
    static constexpr qsizetype line_limit = 1000;
    static constexpr int flush_interval_ms = 100;

    explicit OutputWindow(QWidget *parent = nullptr);
    ~OutputWindow() override;

    QPushButton *stop_button() const;
    QPlainTextEdit *log_view() const;

    // "执行程序" plus which file of the batch this is (index from 0).
    void set_file_position(int index, int count);

    // Appends a chunk of output: it starts a paragraph and every line break
    // in it another. ffmpeg's status lines also move the progress bar. The
    // first chunk after a quiet spell shows at once, the others with the
    // next flush.
    void append_log(const QString &text);

    // A file converted by several ffmpeg runs shares one bar: the run
    // starting now is pass of count (from 1), named by label ("第 1/2 遍").
    void set_pass(int pass, int count, const QString &label);

signals:
    // The file's progress over all its passes, 0 to 1.
    void progress_changed(double fraction);

private:
    void feed_progress(QStringView text);
    void flush_log();
    // Removes the view's first count paragraphs; returns how many went.
    int drop_first_blocks(int count);
    void show_progress();

    std::unique_ptr<Ui_Form> output_ui;
    FfmpegProgress progress;
    // The line the progress has not seen whole yet, cut at line_limit.
    QString progress_partial;
    bool progress_partial_cut = false;
    // The newest whole status line since the last flush.
    QString newest_status;
    QStringList pending;
    QTimer flush_timer;
    int pass_index = 0; // from 0
    int pass_count = 1;
    QString pass_label;
};

} // namespace tessavo
