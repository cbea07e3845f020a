/*
 * Drives TargetSizeJob through the event loop from start to finished_signal and checks the
 * outcome, the output file and the traces left on disk. Most tests use real ffmpeg runs on small
 * clips that initTestCase makes once; the retry test puts scripts in place of ffmpeg and ffprobe,
 * so that the size of each result is known in advance. make_job ties a clip, a target and an
 * output in a fresh folder together. PrivateTempDir gives each test its own temporary location,
 * and the tests compare its entries with an empty list to show that no pass log stays behind.
 */
#include "gui/conversion/output_worker.h"
#include "gui/conversion/target_size_job.h"

#include "conversion_test_support.h"
#include "test_files.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using tessavo::FileOutcome;
using tessavo::TargetSizeJob;

namespace {

// What the pass-2 runs of a stand-in ffmpeg were given as "-b:v", in order,
// and how many first passes it saw, from the stand-in's record of arguments.
struct PassRuns
{
    int first_passes = 0;
    QStringList second_pass_rates;
};

// Walks the arguments in pairs of option and value. The rate is remembered until a -pass follows,
// which works because the job writes -b:v before -pass. Runs are told apart by nothing else, so
// several runs can stand in one list.
PassRuns pass_runs(const QStringList &arguments)
{
    PassRuns runs;
    QString rate;
    // Stopping one short keeps arguments[i + 1] in range, and an empty list gives no turn at all.
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == u"-b:v")
            rate = arguments[i + 1];
        if (arguments[i] == u"-pass" && arguments[i + 1] == u"1")
            ++runs.first_passes;
        if (arguments[i] == u"-pass" && arguments[i + 1] == u"2")
            runs.second_pass_rates.append(rate);
    }
    return runs;
}

// The log arrives in chunks of any length, so a phrase can be split between two signals; searches
// go through the joined text.
QString joined_logs(const QSignalSpy &logs)
{
    QString text;
    for (const QList<QVariant> &log : logs)
        text += log.at(0).toString();
    return text;
}

// True for an existing folder on which neither the group nor others hold any permission. A missing
// path fails at isDir, before its permissions are looked at.
bool folder_is_private(const QString &path)
{
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
        | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    return QFileInfo(path).isDir() && !(QFile::permissions(path) & others);
}

} // namespace

// One file compressed to a size: real two-pass runs that land under the
// target, the pass logs' private folder and its removal (also after a stop),
// the retry against a stand-in ffmpeg that writes too much, and the files
// refused before any encoding.
class TestTargetSizeJob : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void two_passes_land_under_the_target_data();
    void two_passes_land_under_the_target();
    void pass_logs_go_with_a_stop_data();
    void pass_logs_go_with_a_stop();
    void too_small_names_a_size_that_works();
    void unusable_inputs_are_refused_data();
    void unusable_inputs_are_refused();
    void retry_when_the_result_is_over_data();
    void retry_when_the_result_is_over();

private:
    std::unique_ptr<TargetSizeJob> make_job(const QString &fixture, qint64 target_bytes,
        const QString &codec = u"libx264"_s, const QString &format = u"MP4"_s);

    QTemporaryDir media;
    // These two are made anew for each test, while media is shared by all of them and is only read
    // once initTestCase has filled it.
    std::unique_ptr<QTemporaryDir> out_dir;
    std::unique_ptr<PrivateTempDir> tmp;
};

void TestTargetSizeJob::initTestCase()
{
    QVERIFY(media.isValid());
    const auto path
        = [this](const char *name) { return media.filePath(QString::fromLatin1(name)); };
    // At 320x240 the clips are already below the lowest step of the size ladder, so the jobs keep
    // their frame size and the probes can expect it unchanged.
    make_media({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=320x240:rate=25:duration=4"_s,
        u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=duration=4"_s, u"-c:v"_s, u"mpeg4"_s, u"-q:v"_s,
        u"2"_s, u"-c:a"_s, u"aac"_s, u"-shortest"_s, path("clip.mp4")});
    // 30 s of video keep ffmpeg busy long enough for a test to stop it in the middle of a pass.
    make_media({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=320x240:rate=25:duration=30"_s,
        u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=duration=30"_s, u"-c:v"_s, u"mpeg4"_s, u"-q:v"_s,
        u"2"_s, u"-c:a"_s, u"aac"_s, u"-shortest"_s, path("long.mp4")});
    make_media({u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=duration=2"_s, path("tone.wav")});
    // A video file holding no stream and no time.
    make_media({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=64x48"_s, u"-frames:v"_s, u"0"_s,
        u"-c:v"_s, u"mpeg4"_s, path("empty.mp4")});
    write_file(path("text.mp4"), "this is not a video\n");
}

void TestTargetSizeJob::init()
{
    // out_dir is made before tmp takes over the temporary location. Made afterwards, it could show
    // up among tmp's entries and upset the checks that expect none.
    out_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(out_dir->isValid());
    tmp = std::make_unique<PrivateTempDir>();
}

void TestTargetSizeJob::cleanup()
{
    tmp.reset();
    out_dir.reset();
}

std::unique_ptr<TargetSizeJob> TestTargetSizeJob::make_job(
    const QString &fixture, qint64 target_bytes, const QString &codec, const QString &format)
{
    // The last two fields stay empty, so the job starts from the source's own frame size.
    const TargetSizeJob::Request request {codec, format, target_bytes, {}, {}};
    return std::make_unique<TargetSizeJob>(
        media.filePath(fixture), out_dir->filePath(u"out."_s + format.toLower()), request);
}

void TestTargetSizeJob::two_passes_land_under_the_target_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("probed");

    QTest::newRow("x264 into MP4") << u"libx264"_s << u"MP4"_s << u"h264,320,240"_s;
    QTest::newRow("x265 into MKV") << u"libx265"_s << u"MKV"_s << u"hevc,320,240"_s;
}

void TestTargetSizeJob::two_passes_land_under_the_target()
{
    QFETCH(QString, codec);
    QFETCH(QString, format);
    QFETCH(QString, probed);
    // 120000 bytes over 4 s is 240 kb/s in all, enough to avoid a refusal and little enough that
    // the rate control has work to do.
    const qint64 target = 120000;
    auto job = make_job(u"clip.mp4"_s, target, codec, format);
    QSignalSpy logs(job.get(), &TargetSizeJob::log_signal);
    QSignalSpy finished(job.get(), &TargetSizeJob::finished_signal);
    QStringList folders;
    QList<int> passes;
    // The folder is read while the pass starts, because the job forgets its path once it is
    // finished. A failed check in here leaves the lambda alone, not the test; that pass is then
    // missing from the lists compared below.
    connect(job.get(), &TargetSizeJob::pass_started, this,
        [&](int pass, int count, const QString &label) {
            QCOMPARE(count, 2);
            QCOMPARE(label, u"第 %1/2 遍"_s.arg(pass));
            passes.append(pass);
            folders.append(job->pass_log_folder());
        });
    job->start();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 180000);

    const QString log = joined_logs(logs);
    QVERIFY2(job->outcome().result == FileOutcome::Result::Succeeded, qPrintable(log));
    QCOMPARE(passes, QList<int>({1, 2}));
    const QString output = out_dir->filePath(u"out."_s + format.toLower());
    const qint64 size = QFileInfo(output).size();
    QVERIFY2(size <= target, qPrintable(QString::number(size)));
    // The lower bound of 102000 bytes guards against a result that meets the target by wasting
    // much of it.
    QVERIFY2(size >= target * 85 / 100, qPrintable(QString::number(size)));
    QCOMPARE(probe(output, u"v:0"_s, u"codec_name,width,height"_s), probed);
    QCOMPARE(probe(output, u"a:0"_s, u"codec_name"_s), u"aac"_s);
    QVERIFY(log.contains(u"第 1/2 遍: 'ffmpeg' '-y'"_s));
    QVERIFY(log.contains(u"第 2/2 遍: 'ffmpeg' '-y'"_s));
    QVERIFY2(job->outcome().report.startsWith(
                 u"%1 MB，目标 0.12 MB，低于目标 "_s.arg(double(size) / 1e6, 0, 'f', 2)),
        qPrintable(job->outcome().report));

    // Both passes ran in one private folder under TMPDIR, gone now.
    QCOMPARE(folders.size(), 2);
    QCOMPARE(folders[0], folders[1]);
    QVERIFY(folders[0].startsWith(tmp->path() + u"/tessavo-pass-"_s));
    QVERIFY(job->pass_log_folder().isEmpty());
    QVERIFY(!QFileInfo::exists(folders[0]));
    QCOMPARE(tmp->entries(), QStringList());
    // Nothing went into the working directory either.
    QCOMPARE(QDir::current().entryList({u"tessavo-pass*"_s, u"x265_2pass*"_s}), QStringList());
}

void TestTargetSizeJob::pass_logs_go_with_a_stop_data()
{
    QTest::addColumn<int>("pass");
    QTest::addColumn<bool>("deleted"); // the job object goes (the program closing) instead

    QTest::newRow("stop in pass 1") << 1 << false;
    QTest::newRow("stop in pass 2") << 2 << false;
    QTest::newRow("job deleted in pass 1") << 1 << true;
}

void TestTargetSizeJob::pass_logs_go_with_a_stop()
{
    QFETCH(int, pass);
    QFETCH(bool, deleted);
    auto job = make_job(u"long.mp4"_s, 2000000);
    QSignalSpy finished(job.get(), &TargetSizeJob::finished_signal);
    QSignalSpy passes(job.get(), &TargetSizeJob::pass_started);
    job->start();
    // For the pass 2 row this waits until pass 1 has run to its end, so the statistics of a whole
    // pass are in the folder by then.
    QTRY_COMPARE_WITH_TIMEOUT(passes.size(), pass, 60000);
    // The path is kept here because the job may be gone or have cleared it by the time of the
    // checks at the end.
    const QString folder = job->pass_log_folder();
    QVERIFY(folder_is_private(folder));
    // ffmpeg is under way and writing its pass log there.
    QTRY_VERIFY_WITH_TIMEOUT(!QDir(folder).entryList(QDir::Files).isEmpty(), 30000);
    QVERIFY(job->current_worker() && job->current_worker()->is_running());

    if (deleted) {
        // The folder is checked right after this with no turn of the event loop, so the destructor
        // itself has to end ffmpeg and remove the logs before it returns.
        job.reset();
    } else {
        job->stop();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        QCOMPARE(job->outcome().result, FileOutcome::Result::Stopped);
    }
    QVERIFY(!QFileInfo::exists(folder));
    QCOMPARE(tmp->entries(), QStringList());
}

void TestTargetSizeJob::too_small_names_a_size_that_works()
{
    auto refused = make_job(u"long.mp4"_s, 1000);
    QSignalSpy finished(refused.get(), &TargetSizeJob::finished_signal);
    QSignalSpy passes(refused.get(), &TargetSizeJob::pass_started);
    refused->start();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    QCOMPARE(refused->outcome().result, FileOutcome::Result::Failed);
    const QString reason = refused->outcome().reason;
    QVERIFY2(reason.startsWith(u"目标大小过小：此视频至少需要约 "_s), qPrintable(reason));
    QCOMPARE(passes.size(), 0); // refused before any encoding

    // The size it names is enough, encoded for real.
    const std::optional<qint64> named = tessavo::parse_target_mb(reason.section(u' ', 1, 1));
    QVERIFY(named);
    // Both jobs share one output path. The refused one ended before any encoding, so the file
    // measured below comes from this job.
    auto job = make_job(u"long.mp4"_s, *named);
    QSignalSpy done(job.get(), &TargetSizeJob::finished_signal);
    job->start();
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 180000);
    QVERIFY2(
        job->outcome().result == FileOutcome::Result::Succeeded, qPrintable(job->outcome().reason));
    QVERIFY(QFileInfo(out_dir->filePath(u"out.mp4"_s)).size() <= *named);
}

void TestTargetSizeJob::unusable_inputs_are_refused_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("reason");

    // The reason goes on with details of the particular failure after this prefix, so the test
    // compares just the start of it.
    QTest::newRow("not a video") << u"text.mp4"_s << u"无法读取视频信息: "_s;
    QTest::newRow("missing file") << u"gone.mp4"_s << u"无法读取视频信息: "_s;
    QTest::newRow("audio only") << u"tone.wav"_s << u"文件中没有视频画面，目标大小只用于视频"_s;
    QTest::newRow("zero length") << u"empty.mp4"_s << u"视频时长为 0，不能按目标大小压缩"_s;
}

void TestTargetSizeJob::unusable_inputs_are_refused()
{
    QFETCH(QString, fixture);
    QFETCH(QString, reason);
    auto job = make_job(fixture, 5000000);
    QSignalSpy finished(job.get(), &TargetSizeJob::finished_signal);
    QSignalSpy passes(job.get(), &TargetSizeJob::pass_started);
    job->start();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    QCOMPARE(job->outcome().result, FileOutcome::Result::Failed);
    QVERIFY2(job->outcome().reason.startsWith(reason), qPrintable(job->outcome().reason));
    // A refused input is a failure of this file alone; failed_to_start is for a program that could
    // not be run.
    QVERIFY(!job->failed_to_start());
    QCOMPARE(passes.size(), 0);
    // QFileInfo gives size 0 for a file that does not exist, so this holds when the job creates no
    // output.
    QCOMPARE(QFileInfo(out_dir->filePath(u"out.mp4"_s)).size(), 0);
    QCOMPARE(tmp->entries(), QStringList());
}

void TestTargetSizeJob::retry_when_the_result_is_over_data()
{
    QTest::addColumn<int>("percent"); // of the -b:v budget the stand-in writes
    QTest::addColumn<int>("fixed"); // bytes it writes whatever the rate
    QTest::addColumn<QStringList>("rates");
    QTest::addColumn<bool>("fits");

    // 10 s, 1280x720 at 30 fps with 48 kHz audio into 10 MB of MP4: 7698 kb/s
    // of video. Over by 5.8 %, the retry takes off the excess and 1 % more.
    QTest::newRow("fits the first time") << 100 << 0 << QStringList {u"7698k"_s} << true;
    // 110 % of 9622500 is 10584750. The excess of 584750 plus 100000 of margin is 548 kb/s over 10
    // s, so 7698 becomes 7150, and 7150 * 1250 * 1.1 = 9831250 fits.
    QTest::newRow("over once, then under")
        << 110 << 0 << QStringList {u"7698k"_s, u"7150k"_s} << true;
    // The size is the same at any rate and one byte too big, so each retry takes off 100001 * 8 /
    // 10 s, rounded up to 81 kb/s, until the two retries are used up.
    QTest::newRow("never under: gives up after two retries")
        << 0 << 10000001 << QStringList {u"7698k"_s, u"7617k"_s, u"7536k"_s} << false;
}

void TestTargetSizeJob::retry_when_the_result_is_over()
{
    QFETCH(int, percent);
    QFETCH(int, fixed);
    QFETCH(QStringList, rates);
    QFETCH(bool, fits);
    // Declared before the job, so the scripts outlive it.
    PathStubs stubs(out_dir->filePath(u"bin"_s));
    // The answer is the same for any file: the clip is really 320x240 and 4 s long, but the job
    // plans with the 1280x720 and 10 s given here.
    stubs.add_script(u"ffprobe"_s,
        R"(echo '{"streams": [{"index": 0, "codec_type": "video", "width": 1280, "height": 720,
          "avg_frame_rate": "30/1", "disposition": {"attached_pic": 0}},
          {"index": 1, "codec_type": "audio", "sample_rate": "48000"}],
          "format": {"duration": "10.000000"}}')");
    // Pass 2 writes a file sized by its -b:v (10 s of it), scaled, plus a fixed part.
    stubs.add_script(u"ffmpeg"_s,
        "prev=; for a in \"$@\"; do case \"$prev\" in -b:v) kbps=${a%k};; -pass) pass=$a;; esac; "
        "prev=$a; out=$a; done\n"
        "[ \"$pass\" = 2 ] || exit 0\n"
        "head -c $((kbps * 1250 * "
            + QByteArray::number(percent) + " / 100 + " + QByteArray::number(fixed)
            + ")) /dev/zero > \"$out\"");
    auto job = make_job(u"clip.mp4"_s, 10000000);
    QSignalSpy finished(job.get(), &TargetSizeJob::finished_signal);
    QSignalSpy logs(job.get(), &TargetSizeJob::log_signal);
    job->start();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);

    const PassRuns runs = pass_runs(stubs.arguments(u"ffmpeg"_s));
    QCOMPARE(runs.first_passes, 1); // a retry reuses the first pass's log
    QCOMPARE(runs.second_pass_rates, rates);
    const qint64 size = QFileInfo(out_dir->filePath(u"out.mp4"_s)).size();
    if (fits) {
        QVERIFY2(
            job->outcome().result == FileOutcome::Result::Succeeded, qPrintable(joined_logs(logs)));
        QVERIFY(size <= 10000000);
    } else {
        QCOMPARE(job->outcome().result, FileOutcome::Result::Failed);
        // Three encodings are the first one and two retries. 10000001 bytes also reads as 10.00
        // MB, so both figures in the message look alike although the result is over.
        QCOMPARE(job->outcome().reason,
            u"编码 3 次后结果仍超出目标大小（10.00 MB，目标 10.00 MB），未保存"_s);
    }
    // A retry is announced as pass 2 again with its number added, since pass 1 is not repeated.
    if (rates.size() > 1)
        QVERIFY(joined_logs(logs).contains(u"第 2/2 遍（第 1 次重试）"_s));
    QCOMPARE(tmp->entries(), QStringList());
}

QTEST_GUILESS_MAIN(TestTargetSizeJob)
#include "tst_target_size_job.moc"
