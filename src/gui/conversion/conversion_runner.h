#pragma once

#include "core/conversion/conversion_batch.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class QCloseEvent;
class QComboBox;
class QLineEdit;
class QTableWidget;
class QWidget;

namespace tessavo {

struct ConversionKind;
class BatchProgress;
class ConversionJob;
class OutputWindow;
class OutputWorker;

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
    // "CRF" or "目标大小", and the target in MB; null where there are none.
    QComboBox *mode = nullptr; // comboBox_6
    QLineEdit *target = nullptr; // lineEdit_3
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

    // The current file's ffmpeg run when it is a single one, else null.
    OutputWorker *output_worker() const;
    // The current (or last) file's job: an OutputWorker or a TargetSizeJob.
    ConversionJob *output_job() const;
    OutputWindow *output_window() const;
    bool is_busy() const;

signals:
    // "第 i/n 个文件，剩余约 …" while a batch compressed to a size runs; empty
    // when it ends.
    void batch_status(const QString &text);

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
    // Records the current file as not started and moves on.
    void skip_file(const QString &reason);
    void advance();
    void finish_batch();
    void end_batch_early();
    // The compression page set to "目标大小".
    bool target_size_chosen() const;
    // The job for one file: a target-size job, or ffmpeg with these words.
    ConversionJob *make_job(const QString &input, const QString &output, const QStringList &words,
        const QStringList &input_options);

    QWidget *main_window;
    PageLookup current_page;
    CompressionWidgets compression;

    ConversionBatch batch;

    // The target and codec read for the file starting now.
    qint64 target_bytes = 0;
    bool target_batch = false;
    BatchProgress *batch_progress;

    QPointer<ConversionJob> current_worker;
    QPointer<OutputWindow> current_window;
    // From a worker's start until its end has been handled.
    bool waiting_for_finish = false;
};

} // namespace tessavo
