#pragma once

#include "conversion/ffmpeg_progress.h"

#include <QWidget>

#include <memory>

class QPushButton;
class QTextEdit;
class Ui_Form;

namespace tessavo {

// The log window of one file of a batch: ffmpeg's output as it arrives, a
// progress bar with the time left, and the stop button "终止".
class OutputWindow : public QWidget
{
    Q_OBJECT

public:
    explicit OutputWindow(QWidget *parent = nullptr);
    ~OutputWindow() override;

    QPushButton *stop_button() const;
    QTextEdit *log_view() const;

    // "执行程序" plus which file of the batch this is (index from 0).
    void set_file_position(int index, int count);

    // Appends a chunk of output: it starts a paragraph and every line break
    // in it another. ffmpeg's status lines also move the progress bar.
    void append_log(const QString &text);

private:
    void show_progress();

    std::unique_ptr<Ui_Form> output_ui;
    FfmpegProgress progress;
};

} // namespace tessavo
