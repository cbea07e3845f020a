#include "core/app/toolkit_translations.h"
#include "gui/conversion/file_list.h"
#include "gui/main/main_window.h"
#include "photo/jobs/photo_processor.h"
#include "ui_home_ui.h"

#include "gui_test_main.h"
#include "message_boxes.h"
#include "test_files.h"

#include <QFontDatabase>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace tessavo {

// What an installed Tessavo needs from the system, checked from inside the
// program's own libraries: run in the build tree by ctest and, by
// tests/package/chroot_install.sh, against the installed .deb in a fresh
// Debian root, where only the package's dependencies are present.
class TestPackageProbe : public QObject
{
    Q_OBJECT

private slots:
    void run_time_pieces_are_there();
    void cutout_keeps_the_person();
    void enhancement_runs_the_upscaler();
    void one_conversion();
};

// Qt plugins, translations and fonts are loaded at run time, so no linker
// and no dpkg-shlibdeps notices when a package providing them is missing.
void TestPackageProbe::run_time_pieces_are_there()
{
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    for (const char *format : {"jpeg", "gif", "ico", "tiff", "webp", "svg"})
        QVERIFY2(formats.contains(format), format);
    const QIcon icon(u":/icon/icon/首页_home.svg"_s);
    QVERIFY2(!icon.pixmap(32, 32).isNull(), "SVG icon engine missing");
    QVERIFY2(!QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty(),
        "no font with Chinese glyphs");
    QVERIFY2(QFile::exists(toolkit_translations_dir() + u"/qtbase_zh_CN.qm"_s),
        "Qt's Chinese translations missing");
    for (const QString &program : {u"ffmpeg"_s, u"xdg-open"_s})
        QVERIFY2(!QStandardPaths::findExecutable(program).isEmpty(), qPrintable(program));
}

void TestPackageProbe::cutout_keeps_the_person()
{
    QString portrait = qEnvironmentVariable("TESSAVO_PROBE_PORTRAIT");
    if (portrait.isEmpty())
        portrait = QStringLiteral(TESSAVO_PORTRAIT);
    tessavo::PhotoProcessor processor(portrait, u"remove_bg"_s);
    QVERIFY2(processor.has_session(), qPrintable(processor.session_error()));
    QSignalSpy finished(&processor, &tessavo::PhotoProcessor::finished);
    QSignalSpy failed(&processor, &tessavo::PhotoProcessor::error);
    processor.process();
    QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed[0][0].toString()));
    QCOMPARE(finished.count(), 1);
    const QString result = finished[0][0].toString();
    const QImage cutout(result);
    QFile::remove(result);
    QCOMPARE(cutout.size(), QSize(512, 512));
    // The astronaut's face stays, the top-left corner goes.
    QVERIFY(qAlpha(cutout.pixel(232, 112)) > 200);
    QVERIFY(qAlpha(cutout.pixel(20, 20)) < 50);
}

// The installed upscaler on Mesa's CPU Vulkan driver, four times larger.
void TestPackageProbe::enhancement_runs_the_upscaler()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString input = work.filePath(u"small.png"_s);
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(QColor(200, 120, 40));
    QVERIFY(image.save(input));
    tessavo::PhotoProcessor processor(input, u"enhance_image"_s);
    QSignalSpy finished(&processor, &tessavo::PhotoProcessor::finished);
    QSignalSpy failed(&processor, &tessavo::PhotoProcessor::error);
    processor.process();
    QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed[0][0].toString()));
    QCOMPARE(finished.count(), 1);
    const QString result = finished[0][0].toString();
    const QImage enlarged(result);
    QFile::remove(result);
    QCOMPARE(enlarged.size(), QSize(64, 64));
}

void TestPackageProbe::one_conversion()
{
    ScratchWorkingDir work;
    QVERIFY(work.entered());
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s,
        {u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=duration=0.3"_s,
            work.file_path(u"tone.wav"_s)});
    QVERIFY(ffmpeg.waitForFinished(30000));
    QCOMPARE(ffmpeg.exitCode(), 0);
    // Nothing to open a folder with in a bare root: stand in for xdg-open.
    PathStubs stubs(work.file_path(u"stubs"_s));
    stubs.add(u"xdg-open"_s, 0);
    BoxRecorder boxes;

    tessavo::MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    Ui_MainWindow *ui = window.form();
    QTest::mouseClick(ui->pushButton_2, Qt::LeftButton);
    append_new_files(ui->tableWidget_2, {work.file_path(u"tone.wav"_s)});
    QTest::mouseClick(ui->pushButton_14, Qt::LeftButton);

    QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, 60000);
    QCOMPARE(boxes.boxes[0].text, u"所有文件执行已完成！"_s);
    const QString output = work.file_path(u"Tessavo/music/tone.mp3"_s);
    QVERIFY2(QFileInfo(output).size() > 0, qPrintable(output));
}

} // namespace tessavo

TESSAVO_GUI_TEST_MAIN(tessavo::TestPackageProbe)
#include "tst_package_probe.moc"
