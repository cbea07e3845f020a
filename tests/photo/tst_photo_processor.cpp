#include "cutout.h"
#include "photo_processor.h"
#include "photo_test_support.h"
#include "save_path.h"
#include "segmentation_model.h"
#include "test_images.h"

#include <QFile>
#include <QImageReader>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

using namespace tessavo;
using photo_test::run_job;

Q_DECLARE_METATYPE(tessavo::PhotoOptions)

// The job worker: single and batch jobs, their signals in order, the save
// paths and the per-file error list.
class TestPhotoProcessor : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<photo_test::JobFixture> m_job;

    QString work_file(const QString &name) const { return m_job->work.filePath(name); }

    QString write_photo(const QString &name, QSize size = QSize(48, 32), quint32 seed = 1) const
    {
        const QString path = work_file(name);
        photo_test::noise(size, QImage::Format_RGB32, seed).save(path);
        return path;
    }

    QDir out_dir() const
    {
        QDir dir(m_job->work.path());
        dir.mkpath(QStringLiteral("out"));
        dir.cd(QStringLiteral("out"));
        return dir;
    }

    QString write_garbage(const QString &name) const
    {
        QFile file(work_file(name));
        if (file.open(QIODevice::WriteOnly))
            file.write("not an image at all");
        return file.fileName();
    }

    static PhotoOptions batch_into(const QString &dir, std::optional<Rgb> color = {})
    {
        PhotoOptions options;
        options.batch_mode = true;
        options.output_dir = dir;
        options.color = color;
        return options;
    }

private slots:
    void init() { m_job = std::make_unique<photo_test::JobFixture>(); }

    void cleanup() { m_job.reset(); }

    void singleBackgroundJobs_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<PhotoOptions>("options");
        QTest::addColumn<bool>("alpha");
        PhotoOptions teal;
        teal.color = Rgb {0, 128, 128};
        QTest::newRow("remove_bg keeps the mask as alpha")
            << "remove_bg" << PhotoOptions {} << true;
        QTest::newRow("change_bg_color on white by default")
            << "change_bg_color" << PhotoOptions {} << false;
        QTest::newRow("change_bg_color on a chosen colour") << "change_bg_color" << teal << false;
    }

    void singleBackgroundJobs()
    {
        QFETCH(QString, operation);
        QFETCH(PhotoOptions, options);
        QFETCH(bool, alpha);
        const QString photo = write_photo(QStringLiteral("photo.jpg"), QSize(90, 60));
        PhotoProcessor processor(photo, operation, options);
        const QStringList events = run_job(processor);
        QCOMPARE(events.size(), 1);
        QVERIFY2(
            events.front().startsWith(QStringLiteral("finished ")), qPrintable(events.front()));
        const QString result = events.front().mid(9);
        QVERIFY(result.endsWith(QStringLiteral(".png")));
        QCOMPARE(m_job->temp.entries(), QStringList {QFileInfo(result).fileName()});

        const QImage image(result);
        QCOMPARE(image.size(), QSize(90, 60));
        QCOMPARE(image.hasAlphaChannel(), alpha);
        // The same cut-out made directly, blended where asked, is the result.
        QString error;
        QImage expected = remove_bg_onnx(QImage(photo), *SegmentationModel::shared(&error));
        if (!alpha)
            cutout::blend_onto(expected, options.color.value_or(Rgb {}));
        QCOMPARE(photo_test::max_difference(image, expected), 0);
    }

    void singleJobFailures_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("decodable");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unknown operation") << "sharpen" << true << "Unknown operation";
        QTest::newRow("undecodable photo for remove_bg") << "remove_bg" << false << QString();
        QTest::newRow("undecodable photo for change_bg_color")
            << "change_bg_color" << false << QString();
    }

    void singleJobFailures()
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
            // The image library's own words.
            QImageReader reader(photo);
            QVERIFY(!reader.canRead());
            expected = reader.errorString();
        }
        QCOMPARE(events.front(), QStringLiteral("error ") + expected);
        QVERIFY(m_job->temp.entries().isEmpty());
    }

    void withoutASessionTheJobOnlyReportsWhy()
    {
        // Guards nest: the old one goes before the new one takes over.
        m_job->model.reset();
        m_job->model = std::make_unique<ScopedModelPath>(work_file(QStringLiteral("missing.onnx")));
        PhotoProcessor processor(QStringList {write_photo(QStringLiteral("a.png"))},
            QStringLiteral("remove_bg"), batch_into(m_job->work.path()));
        QVERIFY(!processor.has_session());
        QCOMPARE(
            run_job(processor), QStringList {QStringLiteral("error ") + processor.session_error()});
    }

    void batchOfThreeReportsProgress()
    {
        const QStringList inputs {write_photo(QStringLiteral("a.png"), QSize(20, 10), 1),
            write_photo(QStringLiteral("b.bmp"), QSize(30, 10), 2),
            write_photo(QStringLiteral("c.tiff"), QSize(40, 10), 3)};
        const QDir out = out_dir();
        PhotoProcessor processor(
            inputs, QStringLiteral("change_bg_color"), batch_into(out.path(), Rgb {255, 0, 0}));
        QCOMPARE(run_job(processor),
            (QStringList {QStringLiteral("progress 33"), QStringLiteral("progress 66"),
                QStringLiteral("progress 100"), QStringLiteral("batch_finished")}));
        QCOMPARE(QImage(out.filePath(QStringLiteral("a.png"))).size(), QSize(20, 10));
        QCOMPARE(QImage(out.filePath(QStringLiteral("b.bmp"))).size(), QSize(30, 10));
        QCOMPARE(QImage(out.filePath(QStringLiteral("c.tiff"))).size(), QSize(40, 10));
        QVERIFY(m_job->temp.entries().isEmpty());
    }

    void batchReadsPhonePhotosUpright()
    {
        // Stored sideways with an EXIF orientation, as phones do.
        const QString photo = work_file(QStringLiteral("phone.jpg"));
        QVERIFY(write_jpeg_with_orientation(half_red_half_blue(), 6, photo));
        const QDir out = out_dir();
        PhotoProcessor processor(QStringList {photo}, QStringLiteral("change_bg_color"),
            batch_into(out.path(), Rgb {0, 0, 255}));
        QCOMPARE(run_job(processor),
            (QStringList {QStringLiteral("progress 100"), QStringLiteral("batch_finished")}));
        QVERIFY(is_upright_red_over_blue(QImage(out.filePath(QStringLiteral("phone.jpg")))));
    }

    void undecodableFileIsListedAfterTheBatch()
    {
        const QString bad = write_garbage(QStringLiteral("b.png"));
        const QStringList inputs {
            write_photo(QStringLiteral("a.png")), bad, write_photo(QStringLiteral("c.png"))};
        const QDir out = out_dir();
        PhotoProcessor processor(inputs, QStringLiteral("remove_bg"), batch_into(out.path()));
        const QStringList events = run_job(processor);
        QCOMPARE(events.size(), 4);
        QCOMPARE(events.mid(0, 3),
            (QStringList {QStringLiteral("progress 33"), QStringLiteral("progress 100"),
                QStringLiteral("batch_finished")}));
        QImageReader reader(bad);
        QVERIFY(!reader.canRead());
        QCOMPARE(events.at(3),
            QStringLiteral("error ") + bad + QStringLiteral(": ") + reader.errorString());
        QVERIFY(!QFile::exists(out.filePath(QStringLiteral("b.png"))));
    }

    // JPEG stores no alpha: the cut-out of photo.jpg is refused and the input
    // itself, in the same folder, stays as it was.
    void removeBackgroundBatchIntoTheInputFolder()
    {
        const QString png = write_photo(QStringLiteral("photo.png"), QSize(40, 30), 1);
        const QString jpg = write_photo(QStringLiteral("photo.jpg"), QSize(40, 30), 2);
        QFile original(jpg);
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray jpg_bytes = original.readAll();
        original.close();

        PhotoProcessor processor(
            QStringList {png, jpg}, QStringLiteral("remove_bg"), batch_into(m_job->work.path()));
        const QStringList events = run_job(processor);
        QCOMPARE(events.size(), 3);
        QCOMPARE(events.mid(0, 2),
            (QStringList {QStringLiteral("progress 50"), QStringLiteral("batch_finished")}));
        QVERIFY(events.at(2).startsWith(QStringLiteral("error ") + jpg + QStringLiteral(": ")));
        QVERIFY(!events.at(2).contains(QLatin1Char('\n')));

        const QImage written(png);
        QVERIFY(written.hasAlphaChannel());
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(original.readAll(), jpg_bytes);
    }

    void errorsAreJoinedLineByLine()
    {
        const QStringList inputs {write_garbage(QStringLiteral("x.png")),
            write_photo(QStringLiteral("ok.png")), work_file(QStringLiteral("absent.png"))};
        const QDir out = out_dir();
        PhotoProcessor processor(inputs, QStringLiteral("change_bg_color"), batch_into(out.path()));
        const QStringList events = run_job(processor);
        QCOMPARE(events.mid(0, 2),
            (QStringList {QStringLiteral("progress 66"), QStringLiteral("batch_finished")}));
        const QStringList lines = events.at(2).mid(6).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(0).startsWith(inputs.at(0) + QStringLiteral(": ")));
        QVERIFY(lines.at(1).startsWith(inputs.at(2) + QStringLiteral(": ")));
    }

    void unknownBatchOperationSkipsEveryFile()
    {
        const QDir out = out_dir();
        PhotoProcessor processor(QStringList {write_photo(QStringLiteral("a.png"))},
            QStringLiteral("sharpen"), batch_into(out.path()));
        QCOMPARE(run_job(processor), QStringList {QStringLiteral("batch_finished")});
        QVERIFY(out.isEmpty());
    }

    void savePaths_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("as_png");
        QTest::addColumn<QString>("name");
        QTest::newRow("kept for the background operations")
            << "/in/photo.jpg" << false << "photo.jpg";
        QTest::newRow("enhancement renames to png") << "/in/picture.jpeg" << true << "picture.png";
        QTest::newRow("only the last extension") << "/in/a.b.tiff" << true << "a.b.png";
        QTest::newRow("no extension gets one") << "/in/scan" << true << "scan.png";
        QTest::newRow("a leading dot is not an extension")
            << "/in/.hidden" << true << ".hidden.png";
        QTest::newRow("leading dots then an extension") << "/in/..x.jpg" << true << "..x.png";
        QTest::newRow("Chinese name") << "/in/照片.webp" << true << "照片.png";
        QTest::newRow("dot in a folder name") << "/in.d/scan" << true << "scan.png";
    }

    void savePaths()
    {
        QFETCH(QString, input);
        QFETCH(bool, as_png);
        QFETCH(QString, name);
        QCOMPARE(
            batch_save_path(QStringLiteral("/out"), input, as_png), QStringLiteral("/out/") + name);
    }

    // As the window runs it: moved to its own thread, started by the thread.
    void runsOnAWorkerThread()
    {
        QThread thread;
        auto *processor
            = new PhotoProcessor(write_photo(QStringLiteral("a.png")), QStringLiteral("remove_bg"));
        processor->moveToThread(&thread);
        connect(&thread, &QThread::started, processor, &PhotoProcessor::process);
        connect(&thread, &QThread::finished, processor, &QObject::deleteLater);
        QSignalSpy finished(processor, &PhotoProcessor::finished);
        thread.start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        thread.quit();
        QVERIFY(thread.wait(10000));
        QVERIFY(QFile::exists(finished.at(0).at(0).toString()));
    }
};

QTEST_GUILESS_MAIN(TestPhotoProcessor)
#include "tst_photo_processor.moc"
