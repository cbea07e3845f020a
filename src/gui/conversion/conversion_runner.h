#pragma once

#include "conversion/batch_outcome.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <array>
#include <memory>

class QCloseEvent;
class QComboBox;
class QLineEdit;
class QStackedWidget;
class QTableWidget;
class QWidget;

namespace tessavo {

class OutputWindow;
class OutputWorker;
class StagedOutput;

// The widgets of the conversion pages a batch reads, indexed by page index
// (entry 0, the about page, stays empty).
struct ConversionPageWidgets
{
    QStackedWidget *stack = nullptr;
    std::array<QComboBox *, 5> format_combos {};
    std::array<QTableWidget *, 5> file_lists {};
    QComboBox *encoder = nullptr; // comboBox_5
    QLineEdit *crf = nullptr; // lineEdit
    QLineEdit *width = nullptr; // lineEdit_1
    QLineEdit *height = nullptr; // lineEdit_2
};

// Runs a batch of conversions one file after another, each ffmpeg in its
// own log window, then reports how the batch went and opens its output
// folder. The page, format and file list are fixed when the batch starts.
class ConversionRunner : public QObject
{
    Q_OBJECT

public:
    // window parents the message boxes; the pages are read, never changed.
    ConversionRunner(
        QWidget *window, const ConversionPageWidgets &pages, QObject *parent = nullptr);
    ~ConversionRunner() override;

    QString get_output_format() const;
    QStringList get_input_files() const;

    OutputWorker *output_worker() const;
    OutputWindow *output_window() const;
    bool is_busy() const;

public slots:
    void execute_ffmpeg();
    void process_next_file();
    void update_log(const QString &text);
    void stop_ffmpeg();
    void output_finished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void close_output_window(OutputWindow *window, QCloseEvent *event);
    // Decides from ffmpeg's messages too, then moves a good output to its
    // final name or drops the temporary one.
    void settle_output(FileOutcome &outcome);
    // Records a file that could not be started and moves on.
    void skip_file(const QString &input_file, const QString &reason);
    void advance();
    void finish_batch(int page_index);
    void end_batch_early();

    QWidget *m_window;
    ConversionPageWidgets m_pages;

    QStringList file_queue;
    int current_file_index = 0;
    QString current_output_format;
    int current_page_index = 0;
    QList<FileOutcome> m_outcomes;

    // The running file's output under its temporary name, and what ffmpeg
    // has said about it.
    std::unique_ptr<StagedOutput> m_staged;
    FfmpegMessages m_messages;

    QPointer<OutputWorker> m_output_worker;
    QPointer<OutputWindow> m_output_window;
    // From a worker's start until its end has been handled.
    bool m_waiting_for_finish = false;
};

} // namespace tessavo
