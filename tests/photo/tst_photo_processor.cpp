/*
 * Runs PhotoProcessor as its callers do and judges it by the order of its signals and by what it
 * leaves on disk. run_job() returns the signals as strings such as "written a.png -> a.png" or
 * "progress 33", so a whole job is compared with one list. A single job hands over pixels and then
 * a PNG in the temporary folder; a batch writes straight into an output folder and goes on after a
 * bad file. Each test and each data row gets its own JobFixture, and extra connections have to be
 * made before run_job() starts the job. The path helpers are checked separately, on plain strings.
 */
#include "core/app/folder_temporary.h"
#include "photo/cutout/cutout.h"
#include "photo/cutout/segmentation_model.h"
#include "photo/io/save_path.h"
#include "photo/jobs/photo_processor.h"
#include "photo_test_support.h"
#include "test_files.h"
#include "test_images.h"

#include <QFile>
#include <QImageReader>
#include <QMap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

// Lets PhotoOptions be a column of a test table, where values travel as meta types. The macro
// specialises a global template and therefore stands outside the namespace.
Q_DECLARE_METATYPE(tessavo::PhotoOptions)

namespace tessavo {

using photo_test::run_job;

namespace {
// A list of file names separated by "|".
QStringList names(const char *list)
{
    // Skipping empty parts makes names("") an empty list and not a list with one empty name, which
    // the tables rely on for "nothing was there before".
    return QString::fromUtf8(list).split(QLatin1Char('|'), Qt::SkipEmptyParts);
}
} // namespace

// The job worker: single and batch jobs, their signals in order, the save
// paths and the per-file error list.
class TestPhotoProcessor : public QObject
{
    Q_OBJECT

private:
    // A pointer, so that init() can build a fresh fixture for each row and cleanup() can take it
    // down before the next one exists.
    std::unique_ptr<photo_test::JobFixture> job;

    QString work_file(const QString &name) const { return job->work.filePath(name); }

    // The extension picks the file format, since save() is given none. The same seed and size give
    // the same noise. A JPEG does not keep the noise exactly, so tests that need the pixels read
    // the file again.
    QString write_photo(const QString &name, QSize size = QSize(48, 32), quint32 seed = 1) const
    {
        QString path = work_file(name);
        photo_test::noise(size, QImage::Format_RGB32, seed).save(path);
        return path;
    }

    // Safe to call when the folder already exists: mkpath() succeeds then as well. The folder lies
    // inside the work folder but apart from the inputs, so output names start out free.
    QDir out_dir() const
    {
        QDir dir(job->work.path());
        dir.mkpath(QStringLiteral("out"));
        dir.cd(QStringLiteral("out"));
        return dir;
    }

    // The name promises an image and the content is plain text, so the failure has to come from
    // decoding. fileName() gives back the full path the file was opened with, which is the form
    // used in the job's failure messages.
    QString write_garbage(const QString &name) const
    {
        QFile file(work_file(name));
        if (file.open(QIODevice::WriteOnly))
            file.write("not an image at all");
        return file.fileName();
    }

    // Without a colour the option stays unset, which is different from passing one: the processor
    // then has to choose the background itself.
    static PhotoOptions batch_into(const QString &dir, std::optional<Rgb> color = {})
    {
        PhotoOptions options;
        options.batch_mode = true;
        options.output_dir = dir;
        options.color = color;
        return options;
    }

private slots:
    // Qt Test calls init() and cleanup() around each data row too, not just around each function,
    // so files from one row cannot take a name that the next row expects to be free.
    void init() { job = std::make_unique<photo_test::JobFixture>(); }

    void cleanup() { job.reset(); }

    void single_background_jobs_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<PhotoOptions>("options");
        // The alpha column decides more than the final check: where it is false, the expected
        // image is also blended onto the background colour.
        QTest::addColumn<bool>("alpha");
        PhotoOptions teal;
        teal.color = Rgb {0, 128, 128};
        QTest::newRow("remove_bg keeps the mask as alpha")
            << "remove_bg" << PhotoOptions {} << true;
        QTest::newRow("change_bg_color on white by default")
            << "change_bg_color" << PhotoOptions {} << false;
        QTest::newRow("change_bg_color on a chosen colour") << "change_bg_color" << teal << false;
    }

    void single_background_jobs()
    {
        QFETCH(QString, operation);
        QFETCH(PhotoOptions, options);
        QFETCH(bool, alpha);
        const QString photo = write_photo(QStringLiteral("photo.jpg"), QSize(90, 60));
        // The preview has to fit this box with its proportions kept: 90 x 60 halves to 45 x 30,
        // not 45 x 45.
        options.preview_size = QSize(45, 45);
        PhotoProcessor processor(photo, operation, options);
        // The pixels come first, before the hand-off file exists.
        QImage handed;
        QImage preview;
        // Starts as true so that a result_ready that never arrives fails the check below, just as
        // one that comes too late does.
        bool file_there_at_hand_over = true;
        connect(&processor, &PhotoProcessor::result_ready, this,
            [&](const QImage &image, const QImage &display) {
                handed = image;
                preview = display;
                file_there_at_hand_over = !job->temp.entries().isEmpty();
            });
        const QStringList events = run_job(processor);
        QVERIFY(!file_there_at_hand_over);
        QCOMPARE(preview.size(), QSize(45, 30));
        QCOMPARE(events.size(), 1);
        QVERIFY2(
            events.front().startsWith(QStringLiteral("finished ")), qPrintable(events.front()));
        // Cuts off "finished ", nine characters, and leaves the path of the hand-off file. The
        // folder must hold that file and nothing else, so a leftover from writing it would show in
        // the next comparison.
        const QString result = events.front().mid(9);
        QVERIFY(result.endsWith(QStringLiteral(".png")));
        QCOMPARE(job->temp.entries(), QStringList {QFileInfo(result).fileName()});

        const QImage image(result);
        QCOMPARE(image.size(), QSize(90, 60));
        QCOMPARE(image.hasAlphaChannel(), alpha);
        // The same cut-out made directly, blended where asked, is the result.
        QString error;
        // The photo is loaded from the JPEG again, because the job saw the decoded pixels and not
        // the noise they were made from.
        QImage expected = remove_bg_onnx(QImage(photo), *SegmentationModel::shared(&error));
        if (!alpha)
            cutout::blend_onto(expected, options.color.value_or(Rgb {}));
        // The tolerance is 0 for both. PNG loses nothing, so the file and the image handed over
        // earlier must carry the same pixels.
        QCOMPARE(photo_test::max_difference(image, expected), 0);
        QCOMPARE(photo_test::max_difference(handed, expected), 0);
    }

    void single_job_failures_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("decodable");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unknown operation") << "sharpen" << true << "Unknown operation";
        // An empty expectation marks the rows whose message ends in the image library's own
        // wording; the test builds that text when it runs.
        QTest::newRow("undecodable photo for remove_bg") << "remove_bg" << false << QString();
        QTest::newRow("undecodable photo for change_bg_color")
            << "change_bg_color" << false << QString();
    }

    void single_job_failures()
    {
        QFETCH(QString, operation);
        QFETCH(bool, decodable);
        QFETCH(QString, expected);
        const QString photo = decodable ? write_photo(QStringLiteral("a.png"))
                                        : write_garbage(QStringLiteral("a.png"));
        PhotoProcessor processor(photo, operation);
        const QStringList events = run_job(processor);
        QCOMPARE(events.size(), 1);
        QVERIFY2(events.front().startsWith(QStringLiteral("error ")), qPrintable(events.front()));
        if (expected.isEmpty()) {
            // The image library's own words, after a Chinese sentence.
            QImageReader reader(photo);
            // canRead() has to come before errorString(): it is the attempt to recognise the
            // format that sets the reader's error. Taking the text from a second reader keeps the
            // test independent of how the library words it.
            QVERIFY(!reader.canRead());
            expected
                = QStringLiteral("无法读取图片（文件损坏或格式不支持）: ") + reader.errorString();
        }
        QCOMPARE(events.front(), QStringLiteral("error ") + expected);
        // A failed job must leave no hand-off file, not even an empty one.
        QVERIFY(job->temp.entries().isEmpty());
    }

    void without_a_session_the_job_only_reports_why()
    {
        // Guards nest: the old one goes before the new one takes over.
        job->model.reset();
        job->model = std::make_unique<ScopedModelPath>(work_file(QStringLiteral("missing.onnx")));
        PhotoProcessor processor(QStringList {write_photo(QStringLiteral("a.png"))},
            QStringLiteral("remove_bg"), batch_into(job->work.path()));
        // The session is already known to be missing before the job runs. The job then sends one
        // error and nothing more: no progress and no batch_finished, although this is a batch.
        QVERIFY(!processor.has_session());
        QCOMPARE(
            run_job(processor), QStringList {QStringLiteral("error ") + processor.session_error()});
    }

    void batch_of_three_reports_progress()
    {
        // Each photo has its own width, so an output written under another input's name would show
        // in the size checks.
        const QStringList inputs {write_photo(QStringLiteral("a.png"), QSize(20, 10), 1),
            write_photo(QStringLiteral("b.bmp"), QSize(30, 10), 2),
            write_photo(QStringLiteral("c.tiff"), QSize(40, 10), 3)};
        const QDir out = out_dir();
        PhotoProcessor processor(
            inputs, QStringLiteral("change_bg_color"), batch_into(out.path(), Rgb {255, 0, 0}));
        // Progress is the share of files done, rounded down: 1 of 3 gives 33, 2 of 3 gives 66, and
        // the last gives exactly 100. The report for a file comes after its written line.
        QCOMPARE(run_job(processor),
            (QStringList {QStringLiteral("written a.png -> a.png"), QStringLiteral("progress 33"),
                QStringLiteral("written b.bmp -> b.bmp"), QStringLiteral("progress 66"),
                QStringLiteral("written c.tiff -> c.tiff"), QStringLiteral("progress 100"),
                QStringLiteral("batch_finished")}));
        QCOMPARE(QImage(out.filePath(QStringLiteral("a.png"))).size(), QSize(20, 10));
        QCOMPARE(QImage(out.filePath(QStringLiteral("b.bmp"))).size(), QSize(30, 10));
        QCOMPARE(QImage(out.filePath(QStringLiteral("c.tiff"))).size(), QSize(40, 10));
        QVERIFY(job->temp.entries().isEmpty());
    }

    void batch_reads_phone_photos_upright()
    {
        // Stored sideways with an EXIF orientation, as phones do.
        const QString photo = work_file(QStringLiteral("phone.jpg"));
        QVERIFY(write_jpeg_with_orientation(half_red_half_blue(), 6, photo));
        const QDir out = out_dir();
        PhotoProcessor processor(QStringList {photo}, QStringLiteral("change_bg_color"),
            batch_into(out.path(), Rgb {0, 0, 255}));
        QCOMPARE(run_job(processor),
            (QStringList {QStringLiteral("written phone.jpg -> phone.jpg"),
                QStringLiteral("progress 100"), QStringLiteral("batch_finished")}));
        // QImage's own loader leaves an orientation tag alone, so this holds only if the pixels
        // themselves were turned before saving.
        QVERIFY(is_upright_red_over_blue(QImage(out.filePath(QStringLiteral("phone.jpg")))));
    }

    // A failed file is reported as it happens, in Chinese with the decoder's
    // words after it, and the progress still reaches its end.
    void undecodable_file_is_reported_and_the_batch_goes_on()
    {
        const QString bad = write_garbage(QStringLiteral("b.png"));
        const QStringList inputs {
            write_photo(QStringLiteral("a.png")), bad, write_photo(QStringLiteral("c.png"))};
        const QDir out = out_dir();
        PhotoProcessor processor(inputs, QStringLiteral("remove_bg"), batch_into(out.path()));
        QImageReader reader(bad);
        QVERIFY(!reader.canRead());
        // The failed file counts as done, which is why 66 follows it. Its message carries the full
        // input path, while the written lines carry bare file names.
        QCOMPARE(run_job(processor),
            (QStringList {QStringLiteral("written a.png -> a.png"), QStringLiteral("progress 33"),
                QStringLiteral("failed ") + bad
                    + QStringLiteral(": 无法读取图片（文件损坏或格式不支持）: ")
                    + reader.errorString(),
                QStringLiteral("progress 66"), QStringLiteral("written c.png -> c.png"),
                QStringLiteral("progress 100"), QStringLiteral("batch_finished")}));
        // Nothing may appear under the bad file's name. entryList() sorts by name, so the order
        // here does not depend on when the files were written.
        QCOMPARE(out.entryList(QDir::Files),
            (QStringList {QStringLiteral("a.png"), QStringLiteral("c.png")}));
    }

    // Into the input folder: no input and nothing already there is written
    // over; cut-outs are PNG with alpha whatever the input's format, and a
    // taken name gets the next free one.
    void batch_into_the_input_folder_writes_nothing_over_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<QStringList>("already_there");
        QTest::addColumn<QStringList>("written"); // "input -> output" in order
        // Both cut-outs want photo.png, which is the first input itself. The first one moves to
        // photo (2).png; the second finds that taken as well and gets photo (3).png.
        QTest::newRow("cut-outs of a PNG and a JPEG of one name")
            << "remove_bg" << names("photo.png|photo.jpg") << names("")
            << names("photo.png -> photo (2).png|photo.jpg -> photo (3).png");
        QTest::newRow("JPEG and BMP cut-outs beside an unrelated PNG")
            << "remove_bg" << names("cat.jpg|dog.bmp") << names("cat.png|cat (2).png")
            << names("cat.jpg -> cat (3).png|dog.bmp -> dog.png");
        // The format is kept here, so the two names collide with their own inputs and not with
        // each other, and both get the number 2.
        QTest::newRow("new backgrounds keep the format")
            << "change_bg_color" << names("a.jpg|a.png") << names("")
            << names("a.jpg -> a (2).jpg|a.png -> a (2).png");
        QTest::newRow("a dotted name and a name with spaces")
            << "remove_bg" << names(".hidden.jpg|my photo.png") << names("")
            << names(".hidden.jpg -> .hidden.png|my photo.png -> my photo (2).png");
    }

    void batch_into_the_input_folder_writes_nothing_over()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, inputs);
        QFETCH(QStringList, already_there);
        QFETCH(QStringList, written);
        QStringList paths;
        QMap<QString, QByteArray> before;
        quint32 seed = 1;
        for (const QString &name : inputs + already_there) {
            // The seed rises with each file, so no two have the same content and a file written
            // over by another's result cannot pass unnoticed.
            const QString path = write_photo(name, QSize(40, 30), seed++);
            if (inputs.contains(name))
                paths << path;
            before[name] = read_file(path);
        }
        PhotoProcessor processor(paths, operation, batch_into(job->work.path()));
        QStringList events = run_job(processor);
        QCOMPARE(events.last(), QStringLiteral("batch_finished"));
        QStringList outputs;
        for (const QString &event : std::as_const(events)) {
            // Progress lines are left out, and "written ", eight characters, is cut off, which
            // leaves the "input -> output" form of the table.
            if (event.startsWith(QStringLiteral("written ")))
                outputs << event.mid(8);
        }
        QCOMPARE(outputs, written);
        // Compares whole files byte by byte, inputs and bystanders alike. Saving the same picture
        // again would be enough to fail a JPEG here.
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QCOMPARE(read_file(work_file(it.key())), it.value());
        // The part after the arrow is the output's name: "cat.jpg -> cat (3).png" gives "cat
        // (3).png". The reader's format then shows that the content is PNG, not just the
        // extension.
        for (const QString &line : written) {
            const QString output = work_file(line.section(QStringLiteral(" -> "), 1));
            QImageReader reader(output);
            QCOMPARE(reader.size(), QSize(40, 30));
            if (operation == QLatin1String("remove_bg")) {
                QCOMPARE(reader.format(), QByteArray("png"));
                QVERIFY(reader.read().hasAlphaChannel());
            }
        }
        QVERIFY(job->temp.entries().isEmpty());
    }

    // A batch killed earlier left its hidden temporary in the folder (no file
    // under a result's name: none is reserved by an empty file). The next
    // batch clears it and writes e0.png, not e0 (2).png beside a stale one.
    void next_batch_clears_what_a_killed_one_left()
    {
        const QDir out = out_dir();
        write_file(out.filePath(QStringLiteral(".tessavo-Ab12Cd.png")), "half a cut-out");
        PhotoProcessor processor(QStringList {write_photo(QStringLiteral("e0.png"))},
            QStringLiteral("remove_bg"), batch_into(out.path()));
        QCOMPARE(run_job(processor),
            (QStringList {QStringLiteral("written e0.png -> e0.png"),
                QStringLiteral("progress 100"), QStringLiteral("batch_finished")}));
        // Hidden files are listed on purpose: the leftover begins with a dot and would be missed
        // by a plain listing.
        QCOMPARE(out.entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("e0.png")});
    }

    void free_names_data()
    {
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("name");
        // Number 1 stands for the unchanged name, so candidates can be tried by counting up from
        // 1. The first one with a number in it is (2).
        QTest::newRow("first is the name itself") << "/o/a.png" << 1 << "/o/a.png";
        QTest::newRow("then numbered before the extension") << "/o/a.png" << 2 << "/o/a (2).png";
        QTest::newRow("only the last extension") << "/o/a.b.png" << 3 << "/o/a.b (3).png";
        QTest::newRow("leading dot is no extension") << "/o/.x" << 2 << "/o/.x (2)";
        // The last dot of the whole path belongs to the folder. Searching the full string for an
        // extension would put the number inside the folder's name.
        QTest::newRow("dot in the folder") << "/o.d/scan" << 2 << "/o.d/scan (2)";
    }

    void free_names()
    {
        QFETCH(QString, wanted);
        QFETCH(int, n);
        QFETCH(QString, name);
        QCOMPARE(numbered_path(wanted, n), name);
    }

    // Cancelled from its own progress report after the first of three files:
    // that file is kept, no other is started.
    void cancel_stops_the_batch_after_the_current_file()
    {
        const QStringList inputs {write_photo(QStringLiteral("a.png")),
            write_photo(QStringLiteral("b.png")), write_photo(QStringLiteral("c.png"))};
        const QDir out = out_dir();
        PhotoProcessor processor(inputs, QStringLiteral("remove_bg"), batch_into(out.path()));
        QStringList started;
        // file_started is not part of the list run_job() returns, so it is recorded here. It shows
        // whether a second file was begun, even if nothing was written for it. The index counts
        // from 1.
        connect(&processor, &PhotoProcessor::file_started, this,
            [&](int index, int total, const QString &path) {
                started << QStringLiteral("%1/%2 %3").arg(index).arg(total).arg(path);
            });
        // A cancelled batch still ends with batch_finished, so a caller can wait for that one
        // signal whether or not the batch ran to its end.
        connect(&processor, &PhotoProcessor::progress, this, [&](int) { processor.terminate(); });
        QCOMPARE(run_job(processor),
            (QStringList {QStringLiteral("written a.png -> a.png"), QStringLiteral("progress 33"),
                QStringLiteral("batch_finished")}));
        QCOMPARE(started, QStringList {QStringLiteral("1/3 ") + inputs.at(0)});
        QCOMPARE(out.entryList(QDir::Files), QStringList {QStringLiteral("a.png")});
    }

    void unknown_batch_operation_skips_every_file()
    {
        const QDir out = out_dir();
        PhotoProcessor processor(QStringList {write_photo(QStringLiteral("a.png"))},
            QStringLiteral("sharpen"), batch_into(out.path()));
        // Unlike a single job, which answers "Unknown operation", a batch reports neither an error
        // nor progress for the skipped file. The closing signal is all that comes.
        QCOMPARE(run_job(processor), QStringList {QStringLiteral("batch_finished")});
        QVERIFY(out.isEmpty());
    }

    void save_paths_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("as_png");
        QTest::addColumn<QString>("name");
        // The flag is the one difference between the two kinds of output: false keeps the input's
        // extension, true replaces it with png or adds it where there is none.
        QTest::newRow("kept for a new background") << "/in/photo.jpg" << false << "photo.jpg";
        QTest::newRow("cut-outs and enhancements are png")
            << "/in/picture.jpeg" << true << "picture.png";
        QTest::newRow("only the last extension") << "/in/a.b.tiff" << true << "a.b.png";
        QTest::newRow("no extension gets one") << "/in/scan" << true << "scan.png";
        QTest::newRow("a leading dot is not an extension")
            << "/in/.hidden" << true << ".hidden.png";
        // Leading dots belong to the name. In "..x.jpg" only the part after the last dot is
        // swapped, and ".hidden" in the row above keeps its whole name and gains an extension.
        QTest::newRow("leading dots then an extension") << "/in/..x.jpg" << true << "..x.png";
        QTest::newRow("Chinese name") << "/in/照片.webp" << true << "照片.png";
        QTest::newRow("dot in a folder name") << "/in.d/scan" << true << "scan.png";
    }

    void save_paths()
    {
        QFETCH(QString, input);
        QFETCH(bool, as_png);
        QFETCH(QString, name);
        QCOMPARE(
            batch_save_path(QStringLiteral("/out"), input, as_png), QStringLiteral("/out/") + name);
    }

    // As the window runs it: moved to its own thread, started by the thread.
    void runs_on_a_worker_thread()
    {
        QThread thread;
        // Made without a parent, because moveToThread() refuses an object that has one. Ownership
        // passes to the deleteLater connection below.
        auto *processor
            = new PhotoProcessor(write_photo(QStringLiteral("a.png")), QStringLiteral("remove_bg"));
        processor->moveToThread(&thread);
        // The processor lives in the new thread by now, so process() runs there and not in the
        // test's thread. The connections are made before start(), or the started signal could be
        // missed.
        connect(&thread, &QThread::started, processor, &PhotoProcessor::process);
        connect(&thread, &QThread::finished, processor, &QObject::deleteLater);
        QSignalSpy finished(processor, &PhotoProcessor::finished);
        thread.start();
        // Keeps handling events while it waits. The 30 seconds are an upper limit; the wait ends
        // as soon as the signal has been counted.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        // The thread has to be stopped and waited for before it goes out of scope, since
        // destroying a running QThread ends the program.
        thread.quit();
        QVERIFY(thread.wait(10000));
        // The processor has been deleted with its thread by this point, so the hand-off file must
        // outlive the object that wrote it. Its path is the signal's first argument.
        QVERIFY(QFile::exists(finished.at(0).at(0).toString()));
    }
};

} // namespace tessavo

QTEST_GUILESS_MAIN(tessavo::TestPhotoProcessor)
#include "tst_photo_processor.moc"
