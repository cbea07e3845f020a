/*
 * Drives a batch of conversions through the event loop, with one job and one log window at a time.
 * execute_ffmpeg checks the input and fills the batch, then process_next_file reserves an output,
 * builds the arguments and starts a job. The job's end arrives as a queued signal in
 * output_finished, which records the outcome and moves on to the next file or to the summary.
 * Files that cannot start move on through skip_file. Job and window are held in QPointers, since a
 * window deletes itself when closed, even while its job still runs.
 */
#include "gui/conversion/conversion_runner.h"

#include "core/conversion/batch_progress.h"
#include "core/conversion/conversion_args.h"
#include "core/conversion/conversion_kind.h"
#include "core/conversion/output_paths.h"
#include "core/conversion/target_size.h"
#include "gui/common/folder_opener.h"
#include "gui/common/skin_color.h"
#include "gui/conversion/file_list.h"
#include "gui/conversion/output_window.h"
#include "gui/conversion/output_worker.h"
#include "gui/conversion/target_size_job.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>

namespace tessavo {

ConversionRunner::ConversionRunner(QWidget *window, PageLookup current_page,
    const CompressionWidgets &compression, QObject *parent)
    : QObject(parent)
    , main_window(window)
    , current_page(std::move(current_page))
    , compression(compression)
    , batch_progress(new BatchProgress(this))
{
    connect(batch_progress, &BatchProgress::status_changed, this, &ConversionRunner::batch_status);
}

// The log window has no parent, so it is deleted here; the pointer is already null when the window
// was closed and deleted itself. Jobs are children of this object and go with it.
ConversionRunner::~ConversionRunner()
{
    // The worker's own destructor ends a running ffmpeg.
    delete current_window;
}

QString ConversionRunner::get_output_format() const
{
    const ConversionPage *page = current_page();
    return page && page->format ? page->format->currentText() : QString();
}

QStringList ConversionRunner::get_input_files() const
{
    const ConversionPage *page = current_page();
    return page && page->files ? table_files(page->files) : QStringList();
}

// Null for a TargetSizeJob, and also before the first job, since qobject_cast accepts a null
// pointer.
OutputWorker *ConversionRunner::output_worker() const
{
    return qobject_cast<OutputWorker *>(current_worker.data());
}

ConversionJob *ConversionRunner::output_job() const
{
    return current_worker;
}

OutputWindow *ConversionRunner::output_window() const
{
    return current_window;
}

bool ConversionRunner::is_busy() const
{
    // The flag covers the gap in which a job has ended but its queued signal is not yet handled;
    // is_running() alone would let a second batch start there.
    return waiting_for_finish || (current_worker && current_worker->is_running());
}

void ConversionRunner::execute_ffmpeg()
{
    if (is_busy()) {
        QMessageBox::warning(
            main_window, tr("警告"), tr("当前有任务正在运行，请等待完成后再尝试！"));
        return;
    }
    const QString format = get_output_format();
    const QStringList files = get_input_files();
    if (format.isEmpty() || files.isEmpty()) {
        QMessageBox::warning(main_window, tr("警告"), tr("请选择输出格式并添加输入文件！"));
        return;
    }
    // The page cannot be null here: without one the format is empty and the check above has
    // returned. A bad target is refused before the batch holds any file.
    const bool by_size = current_page()->kind == &compression_kind() && target_size_chosen();
    if (by_size && !parse_target_mb(compression.target->text())) {
        QMessageBox::warning(main_window, tr("警告"),
            tr("目标大小需为大于 0 的数字，单位 MB（1 MB = 1,000,000 字节），如 24.5！"));
        return;
    }
    batch.start(*current_page()->kind, format, files);
    target_batch = by_size;
    if (target_batch)
        batch_progress->start(files);
    process_next_file();
}

void ConversionRunner::process_next_file()
{
    const QString input = batch.current_input();
    QString reason;
    // An empty name means that no output could be reserved; only this file is given up, with the
    // reason recorded.
    const QString temporary = batch.reserve_output(&reason);
    if (temporary.isEmpty()) {
        skip_file(reason);
        return;
    }

    // Read now, so controls changed during a batch apply to later files.
    const CompressionControls controls {compression.encoder->currentText(), compression.crf->text(),
        compression.width->text(), compression.height->text()};
    if (target_batch) {
        // Parsed again because the field may have been edited since the batch began. A bad value
        // now skips this file, and the next one reads the field afresh.
        const std::optional<qint64> target = parse_target_mb(compression.target->text());
        if (!target) {
            skip_file(
                tr("目标大小需为大于 0 的数字（MB），现为“%1”").arg(compression.target->text()));
            return;
        }
        target_bytes = *target;
    }
    const ConversionArgs args = build_conversion_args(batch.kind(), batch.format(), controls);
    // No default: a new refusal must be handled here before ffmpeg can start.
    switch (args.status) {
    case ConversionArgs::Status::Ok:
        break;
    // A bad volume or size ends the whole batch, while unreadable settings further down skip just
    // the one file.
    case ConversionArgs::Status::InvalidVolume:
        QMessageBox::warning(main_window, tr("警告"), tr("音量值需为有效数字（如1.25）！"));
        end_batch_early();
        return;
    case ConversionArgs::Status::InvalidSize:
        QMessageBox::warning(main_window, tr("警告"),
            tr("宽度和高度需为 0 到 9999 之间的整数，设置中的“%1”不是！").arg(args.error));
        end_batch_early();
        return;
    case ConversionArgs::Status::SettingsUnreadable:
        skip_file(tr("无法读取设置文件: %1").arg(args.error));
        return;
    }

    auto *window = new OutputWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->set_file_position(batch.current_index(), batch.size());
    apply_ui_color(window);

    ConversionJob *worker = make_job(input, temporary,
        args.words + image_output_options(batch.format(), temporary), image_input_options(input));
    if (auto *single = qobject_cast<OutputWorker *>(worker))
        window->append_log(single->cmd());

    // The previous job outlives its end because output_finished still reads its outcome and start
    // error; it is released only when the next one takes its place.
    if (current_worker)
        current_worker->deleteLater();
    current_worker = worker;
    current_window = window;

    connect(worker, &ConversionJob::log_signal, this, &ConversionRunner::update_log);
    connect(worker, &ConversionJob::pass_started, window, &OutputWindow::set_pass);
    if (target_batch) {
        // The index is read when the signal fires, and it still means this file, as the batch
        // moves on only once output_finished has run.
        connect(window, &OutputWindow::progress_changed, batch_progress, [this](double fraction) {
            batch_progress->set_progress(batch.current_index(), fraction);
        });
        batch_progress->set_progress(batch.current_index(), 0);
    }
    // Queued: the next file starts only after whatever reported this end
    // (a stop, a failed start) has returned.
    connect(
        worker, &ConversionJob::finished_signal, this,
        [this, worker] {
            // A queued end can arrive after another job has taken over, and must not be recorded
            // as that job's end.
            if (worker == current_worker)
                output_finished();
        },
        Qt::QueuedConnection);
    connect(window->stop_button(), &QPushButton::clicked, this, &ConversionRunner::stop_ffmpeg);
    window->installEventFilter(this);
    window->show();

    // Set before start(), so a job that fails at once still counts as busy until its queued end is
    // handled.
    waiting_for_finish = true;
    worker->start();
}

bool ConversionRunner::target_size_chosen() const
{
    return compression.mode && compression.mode->currentIndex() == 1;
}

// A target-size job gets a request and ignores words and input_options, which serve the single
// ffmpeg run. The runner owns either kind.
ConversionJob *ConversionRunner::make_job(const QString &input, const QString &output,
    const QStringList &words, const QStringList &input_options)
{
    if (target_batch) {
        const TargetSizeJob::Request request {compression.encoder->currentText(), batch.format(),
            target_bytes, compression.width->text(), compression.height->text()};
        return new TargetSizeJob(input, output, request, this);
    }
    auto *worker = new OutputWorker(input, output, this);
    worker->set_extra_arguments(words, input_options);
    return worker;
}

void ConversionRunner::update_log(const QString &text)
{
    // Fed to the batch even when the window is already closed, so what a stopping job still prints
    // is not lost to it.
    batch.feed_messages(text);
    if (current_window)
        current_window->append_log(text);
}

void ConversionRunner::stop_ffmpeg()
{
    // Held here: the window and worker of this file, whatever comes next.
    const QPointer<ConversionJob> worker = current_worker;
    const QPointer<OutputWindow> window = current_window;
    if (!worker || !worker->is_running())
        return;
    // The stop comes first: closing the window runs close_output_window, which leaves a job alone
    // once its stop has been requested.
    worker->stop();
    if (window)
        window->close();
}

// Watches the close without swallowing it, so the window really closes and then deletes itself
// through WA_DeleteOnClose.
bool ConversionRunner::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Close) {
        if (auto *window = qobject_cast<OutputWindow *>(watched))
            close_output_window(window, static_cast<QCloseEvent *>(event));
    }
    return QObject::eventFilter(watched, event);
}

// Closing the log window of a running file stops that file, not the batch: its end still reaches
// output_finished, which goes on to the next one. A window that is no longer the current one stops
// nothing.
void ConversionRunner::close_output_window(OutputWindow *window, QCloseEvent *event)
{
    if (window == current_window && current_worker && current_worker->is_running()
        && !current_worker->stop_requested()) {
        current_worker->stop();
    }
    event->accept();
}

// The outcome is recorded before advance() asks the batch for another file, and the note is
// written before the window closes. When the program could not be started, the batch ends after
// the message instead of trying the remaining files.
void ConversionRunner::output_finished()
{
    ConversionJob *worker = current_worker;
    waiting_for_finish = false;
    QString note;
    batch.finish_current(worker->outcome(), &note);
    if (current_window) {
        if (!note.isEmpty())
            current_window->append_log(note);
        current_window->close();
    }
    if (worker->failed_to_start()) {
        QMessageBox::critical(main_window, tr("错误"),
            tr("找不到 ffmpeg：无法从搜索路径 (PATH) 启动它（%1）。\n"
               "请先安装 ffmpeg，例如在 Debian/Ubuntu 上执行：\n"
               "sudo apt install ffmpeg\n"
               "本批次其余文件未转换。")
                .arg(worker->start_error()));
        end_batch_early();
        return;
    }
    advance();
}

void ConversionRunner::skip_file(const QString &reason)
{
    // The next file is tried at once, so several skipped files in a row are worked off before
    // control returns to the event loop.
    batch.skip_current(reason);
    advance();
}

void ConversionRunner::advance()
{
    if (batch.has_current())
        process_next_file();
    else
        finish_batch();
}

void ConversionRunner::finish_batch()
{
    // Copied before the batch is cleared. The message box runs its own event loop, and the summary
    // depends on nothing but this copy while it does.
    const QList<FileOutcome> finished = batch.outcomes();
    const ConversionKind &kind = batch.kind();
    batch.clear();
    target_batch = false;
    batch_progress->finish();
    if (all_succeeded(finished))
        QMessageBox::information(main_window, tr("提示"), batch_summary(finished));
    else
        QMessageBox::warning(main_window, tr("警告"), batch_summary(finished));
    // Reached after failures too, so files that did convert can be found; end_batch_early opens no
    // folder.
    open_folder_in_file_manager(main_window, output_directory(kind), tr("无法打开输出目录: "));
}

// Drops the remaining files without a summary. Progress is finished here even for batches that
// never started it, as in finish_batch.
void ConversionRunner::end_batch_early()
{
    target_batch = false;
    batch_progress->finish();
    batch.clear();
}

} // namespace tessavo
