#pragma once

#include "core/conversion/batch_outcome.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <ctime>
#include <functional>
#include <memory>

class QCloseEvent;
class QComboBox;
class QLineEdit;
class QTableWidget;
class QWidget;

namespace tessavo {

struct ConversionKind;
class OutputWindow;
class OutputWorker;
class StagedOutput;

// One conversion page: the kind it converts and the widgets a batch reads.
struct ConversionPage
{
    const ConversionKind *kind = nullptr;
    QComboBox *format = nullptr;
    QTableWidget *files = nullptr;
};

// The compression page's controls, read for each file as it starts.
struct CompressionWidgets
{
    QComboBox *encoder = nullptr; // comboBox_5
    QLineEdit *crf = nullptr; // lineEdit
    QLineEdit *width = nullptr; // lineEdit_1
    QLineEdit *height = nullptr; // lineEdit_2
};

// Runs a batch of conversions one file after another, each ffmpeg in its
// own log window, then reports how the batch went and opens its output
// folder. The kind, format and file list are fixed when the batch starts.
class ConversionRunner : public QObject
{
    Q_OBJECT

public:
    // The page shown now (null when it converts nothing).
    using PageLookup = std::function<const ConversionPage *()>;

    // window parents the message boxes; the pages are read, never changed.
    ConversionRunner(QWidget *window, PageLookup current_page,
        const CompressionWidgets &compression, QObject *parent = nullptr);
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
    void finish_batch(const ConversionKind &kind);
    void end_batch_early();

    QWidget *main_window;
    PageLookup current_page;
    CompressionWidgets compression;

    QStringList file_queue;
    int current_file_index = 0;
    QString current_output_format;
    const ConversionKind *current_kind = nullptr;
    QList<FileOutcome> outcomes;
    // Results that appeared since then are never replaced.
    timespec batch_start = {};

    // The running file's output under its temporary name, and what ffmpeg
    // has said about it.
    std::unique_ptr<StagedOutput> staged_output;
    FfmpegMessages ffmpeg_messages;

    QPointer<OutputWorker> current_worker;
    QPointer<OutputWindow> current_window;
    // From a worker's start until its end has been handled.
    bool waiting_for_finish = false;
};

} // namespace tessavo
