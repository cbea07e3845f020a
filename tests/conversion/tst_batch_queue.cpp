/*
 * Steps a ConversionBatch through its files with the test playing ffmpeg's part. start takes the
 * kind, format and inputs; then, for the current file, reserve_output gives a temporary path or a
 * reason for refusing, and finish_current or skip_current records an outcome and moves to the next
 * file. Messages have to be fed between reserving and finishing, since they shape that file's
 * outcome. Output folders are found from the working directory, so init enters a scratch one and
 * cleanup drops it.
 */
#include "core/conversion/conversion_batch.h"
#include "core/conversion/conversion_kind.h"

#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace tessavo {

// A batch's files, outputs and outcomes without a window or an ffmpeg: the
// test writes what ffmpeg would and says how each file ended.
class TestBatchQueue : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        work = std::make_unique<ScratchWorkingDir>();
        // Has to hold before the next line, which makes "in" relative to the current directory;
        // otherwise the folder would be created wherever the test was started.
        QVERIFY(work->entered());
        QVERIFY(QDir().mkpath(u"in"_s));
    }
    void cleanup() { work.reset(); }

    void files_end_published_failed_or_beside_a_new_result()
    {
        const QString out_dir = work->file_path(u"Tessavo/video"_s);
        QVERIFY(QDir().mkpath(out_dir));
        // An earlier run's result: a failure must leave it as it was.
        write_file(out_dir + u"/b.mkv"_s, "earlier result");

        ConversionBatch batch;
        // The inputs are only paths here; no such files are written, and reserve_output still
        // accepts them.
        batch.start(video_kind(), u"MKV"_s, {in(u"a.mp4"_s), in(u"b.mp4"_s), in(u"c.mp4"_s)});
        QCOMPARE(batch.size(), 3);

        QString reason;
        QString temporary = batch.reserve_output(&reason);
        // An empty path is how a refusal is reported, with the explanation in reason.
        QVERIFY2(!temporary.isEmpty(), qPrintable(reason));
        // The temporary sits in the output folder itself, so giving it the final name never
        // crosses filesystems.
        QCOMPARE(QFileInfo(temporary).absolutePath(), out_dir);
        write_file(temporary, "a converted");
        QString note;
        batch.finish_current(ended(in(u"a.mp4"_s)), &note);
        // The note is filled only when there is something to tell. a.mkv was free, so the result
        // kept its planned name and the note stays empty.
        QVERIFY(note.isEmpty());

        temporary = batch.reserve_output(&reason);
        QVERIFY2(!temporary.isEmpty(), qPrintable(reason));
        // Uses the real temporary path, as ffmpeg would print it. The version line in front is
        // ordinary banner text and must not turn up in last_lines below.
        batch.feed_messages(QString(u"ffmpeg version 5.1.6\n"_s + temporary
            + u": Invalid data found when processing input\n"_s));
        // A partly written output: since the file is reported as failed, these bytes must not
        // reach b.mkv.
        write_file(temporary, "half");
        batch.finish_current(ended(in(u"b.mp4"_s), FileOutcome::Result::Failed));

        temporary = batch.reserve_output(&reason);
        QVERIFY2(!temporary.isEmpty(), qPrintable(reason));
        // Another program writes the same name while this file converts.
        write_file(out_dir + u"/c.mkv"_s, "another program's");
        // c.mkv appeared after the batch started, so it is not an earlier result that may be
        // replaced, and this output has to go to c (2).mkv.
        write_file(temporary, "c converted");
        batch.finish_current(ended(in(u"c.mp4"_s)), &note);
        // Finishing the third of three files moves past the end of the list.
        QVERIFY(!batch.has_current());

        const QList<FileOutcome> &outcomes = batch.outcomes();
        QCOMPARE(outcomes.size(), 3);
        QCOMPARE(outcomes[0].result, FileOutcome::Result::Succeeded);
        QCOMPARE(read_file(out_dir + u"/a.mkv"_s), "a converted");
        QCOMPARE(outcomes[1].result, FileOutcome::Result::Failed);
        QCOMPARE(read_file(out_dir + u"/b.mkv"_s), "earlier result");
        // ffmpeg named the hidden file; the user is shown the output's name.
        QCOMPARE(outcomes[1].last_lines,
            QStringList {out_dir + u"/b.mkv: Invalid data found when processing input"_s});
        QCOMPARE(outcomes[2].result, FileOutcome::Result::Succeeded);
        // Holds the path really used, which a caller cannot work out from the input name after a
        // clash.
        QCOMPARE(outcomes[2].saved_as, out_dir + u"/c (2).mkv"_s);
        QCOMPARE(read_file(out_dir + u"/c.mkv"_s), "another program's");
        QCOMPARE(read_file(out_dir + u"/c (2).mkv"_s), "c converted");
        QVERIFY(note.contains(u"另存为"_s));
        QCOMPARE(hidden_files(out_dir), QStringList());
    }

    // ffmpeg may exit 0 after failing to write its trailer.
    void reported_write_failure_is_a_failure()
    {
        ConversionBatch batch;
        batch.start(audio_kind(), u"MP3"_s, {in(u"a.wav"_s)});
        QString reason;
        const QString temporary = batch.reserve_output(&reason);
        QVERIFY2(!temporary.isEmpty(), qPrintable(reason));
        write_file(temporary, "truncated");
        batch.feed_messages(u"av_interleaved_write_frame(): No space left on device\n"_s);
        // ended() reports success here, as an exit code of 0 would. The write error fed just
        // before has to turn that into a failure and keep a.mp3 from being published.
        batch.finish_current(ended(in(u"a.wav"_s)));
        QCOMPARE(batch.outcomes().at(0).result, FileOutcome::Result::Failed);
        QCOMPARE(batch.outcomes().at(0).reason, u"ffmpeg 报告输出文件写入失败"_s);
        const QString out_dir = work->file_path(u"Tessavo/music"_s);
        QVERIFY(!QFile::exists(out_dir + u"/a.mp3"_s));
        QCOMPARE(hidden_files(out_dir), QStringList());
    }

    void files_that_cannot_be_converted_are_refused_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("blocking_file"); // a plain file where a folder must be
        QTest::addColumn<QString>("reason_start");
        // A plain file named like the top output folder makes creating anything below it fail.
        QTest::newRow("output folder cannot be made")
            << u"in/a.mp4"_s << u"Tessavo"_s << u"无法创建输出目录: "_s;
        // Converting a.mkv to MKV from inside the output folder gives the input's own path as
        // output, so publishing would overwrite the source.
        QTest::newRow("input is its own output")
            << u"Tessavo/video/a.mkv"_s << QString()
            << u"输入文件就是输出文件，转换会毁掉它，已跳过: "_s;
    }
    void files_that_cannot_be_converted_are_refused()
    {
        QFETCH(QString, input);
        QFETCH(QString, blocking_file);
        QFETCH(QString, reason_start);
        if (!blocking_file.isEmpty())
            write_file(work->file_path(blocking_file), "a file");
        const QString input_path = work->file_path(input);
        QVERIFY(QDir().mkpath(QFileInfo(input_path).absolutePath()));
        write_file(input_path, "the only copy");

        ConversionBatch batch;
        // A second input gives skip_current somewhere to go, so the index can be seen moving from
        // 0 to 1.
        batch.start(video_kind(), u"MKV"_s, {input_path, in(u"next.mp4"_s)});
        QString reason;
        QVERIFY(batch.reserve_output(&reason).isEmpty());
        QVERIFY2(reason.startsWith(reason_start), qPrintable(reason));
        // Ends a file for which nothing was reserved; the reason given here is what the outcome
        // stores.
        batch.skip_current(reason);
        QCOMPARE(batch.current_index(), 1);
        QCOMPARE(batch.outcomes().at(0).input_file, input_path);
        QCOMPARE(batch.outcomes().at(0).reason, reason);
        QCOMPARE(read_file(input_path), "the only copy");
    }

    // A batch ended by a refusal leaves no hidden output behind.
    void clearing_drops_the_reserved_output()
    {
        ConversionBatch batch;
        batch.start(video_kind(), u"MKV"_s, {in(u"a.mp4"_s)});
        QString reason;
        const QString temporary = batch.reserve_output(&reason);
        // Reserving creates the file on disk and does not just choose a name, so there is
        // something for clear to remove.
        QVERIFY2(QFile::exists(temporary), qPrintable(reason));
        batch.clear();
        QVERIFY(!QFile::exists(temporary));
        QVERIFY(!batch.has_current());
        QVERIFY(batch.outcomes().isEmpty());
    }

private:
    // Builds the report a finished conversion would hand to the batch; success is the default
    // because most calls need it.
    static FileOutcome ended(
        const QString &input, FileOutcome::Result result = FileOutcome::Result::Succeeded)
    {
        FileOutcome outcome;
        outcome.input_file = input;
        outcome.result = result;
        return outcome;
    }
    QString in(const QString &name) const { return work->file_path(u"in/"_s + name); }
    static QStringList hidden_files(const QString &dir)
    {
        return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System).filter(u"^\\."_s);
    }

    std::unique_ptr<ScratchWorkingDir> work;
};

} // namespace tessavo

QTEST_GUILESS_MAIN(tessavo::TestBatchQueue)
#include "tst_batch_queue.moc"
