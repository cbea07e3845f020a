// The photo tool window driven as a user would, one image at a time, with the
// real segmentation model and the real upscaler.
#include "gui/photo/photo_id_tool.h"
#include "gui/photo/photo_preview.h"
#include "gui_test_main.h"
#include "photo/cutout/cutout.h"
#include "photo/cutout/segmentation_model.h"
#include "test_files.h"
#include "test_images.h"
#include "window_test_support.h"

#include <QApplication>
#include <QBuffer>
#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

using namespace testing;

namespace {

// The same pixels, compared as 32-bit images.
bool same_pixels(const QImage &a, const QImage &b)
{
    // QImage's == takes two images of different formats as unequal, so both sides go to ARGB32
    // first. Sizes still have to match, and alpha counts: an opaque pixel never equals a
    // see-through one.
    return a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// Qt Test calls init() and cleanup() around each test function, and around each data row of one.
// QObject has to stay the first base for moc; the fixture's members come in through the second.
class PhotoWindowSingleTest : public QObject, private WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Paired by name: Qt Test calls the function with the _data suffix first and runs
    // starts_empty() once per row it adds.
    void starts_empty_data();
    void starts_empty();
    void cut_out_then_colour_then_restore();
    void preview_shows_transparency_as_checkerboard();
    void colour_dialog_starts_at_current_colour();
    void resize_rescales_from_full_size();
    void enhance_finishes();
    void cancelled_enhance_shows_no_error();

private:
    void open_in_window(const QString &file) { open_in(window, file); }
    QPixmap shown() const;

    // Borrowed: the fixture's windows list owns it. Set anew by init(), and no longer valid once
    // cleanup() has run.
    tessavo::PhotoIDTool *window = nullptr;
};

void PhotoWindowSingleTest::initTestCase()
{
    // The check inside records its failure against initTestCase(), and Qt Test then skips the test
    // functions.
    require_model();
}

void PhotoWindowSingleTest::init()
{
    // The fixture comes before the window, so that TMPDIR already points into the sandbox when the
    // window is built.
    start_fixture();
    window = new_window(QSize(900, 650));
    QVERIFY(window);
}

void PhotoWindowSingleTest::cleanup()
{
    finish_fixture();
}

// What the user sees: the preview as scaled for the label, not the full-size image. Tests
// therefore compare it with render_preview() at the label's current size.
QPixmap PhotoWindowSingleTest::shown() const
{
    return window->findChild<QLabel *>(QStringLiteral("image_label"))->pixmap();
}

void PhotoWindowSingleTest::starts_empty_data()
{
    // The button's object name, its caption, and whether it can be used with no image open.
    // Buttons that work on the opened image start disabled; opening, picking a colour and the
    // three batch buttons do not need one.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("open") << "open_btn"
                          << "打开图片" << true;
    QTest::newRow("restore") << "restore_btn"
                             << "恢复原图" << false;
    QTest::newRow("remove background") << "remove_bg_btn"
                                       << "去除背景" << false;
    QTest::newRow("enhance") << "enhance_btn"
                             << "一键清晰" << false;
    QTest::newRow("colour") << "bg_color_btn"
                            << "背景颜色" << true;
    QTest::newRow("apply colour") << "apply_bg_color_btn"
                                  << "更换背景" << false;
    QTest::newRow("save") << "save_btn"
                          << "保存结果" << false;
    QTest::newRow("batch cut-out") << "batch_open_btn"
                                   << "批量去除背景" << true;
    QTest::newRow("batch colour") << "batch_bg_btn"
                                  << "批量更换背景" << true;
    QTest::newRow("batch enhance") << "batch_enhance_btn"
                                   << "批量修复高清图片" << true;
}

void PhotoWindowSingleTest::starts_empty()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QCOMPARE(window->windowTitle(), QStringLiteral("一键抠图"));
    QCOMPARE(window->minimumSize(), QSize(800, 600));
    QPushButton *target = button(window, qPrintable(name));
    QVERIFY(target);
    QCOMPARE(target->text(), text);
    QCOMPARE(target->isEnabled(), enabled);
    // Looked up with findChild because QMainWindow::statusBar() creates a bar when there is none,
    // which would defeat the check.
    QCOMPARE(window->findChild<QStatusBar *>(), nullptr);
    auto *swatch = window->findChild<QLabel *>(QStringLiteral("bg_color_display"));
    QCOMPARE(swatch->size(), QSize(30, 30));
    QCOMPARE(
        swatch->styleSheet(), QStringLiteral("background-color: white; border: 1px solid black;"));
    QVERIFY(!button(window, "compare_btn")->isVisible());
}

void PhotoWindowSingleTest::cut_out_then_colour_then_restore()
{
    const QString photo
        = write_image(figure_image(120, 160), sandbox->work_path(QStringLiteral("photo.png")));
    // Kept for the last line of the test: nothing done in the window may alter the user's own
    // file.
    const QByteArray photo_bytes = read_file(photo);
    open_in_window(photo);
    // The file dialog's title is the sole entry, so no message box came up while opening.
    QCOMPARE(driver->seen, QStringList {QStringLiteral("选择图片")});
    // Opening puts one PNG in the temporary directory, the working copy. It serves as the
    // reference for the opened image through the rest of the test.
    const QStringList opened = sandbox->temp_paths();
    QCOMPARE(opened.size(), 1);
    QVERIFY(opened.first().endsWith(QLatin1String(".png")));
    const QString &working_copy = opened.first();
    auto *label = window->findChild<QLabel *>(QStringLiteral("image_label"));
    QVERIFY(same_pixels(shown().toImage(),
        tessavo::render_preview(QPixmap(working_copy), label->size()).toImage()));

    QStringList status;
    watch_status(window, &status);
    // Waits for exactly these two messages in this order; an extra one in between would make the
    // comparison time out.
    QVERIFY(click(window, "remove_bg_btn"));
    QTRY_COMPARE_WITH_TIMEOUT(status,
        (QStringList {QStringLiteral("正在处理图片..."), QStringLiteral("处理完成!")}), 60000);
    // With the working copy taken out of the listing, the one path left is the cut-out's result
    // file.
    QStringList now = sandbox->temp_paths();
    now.removeOne(working_copy);
    QVERIFY2(now.size() == 1, qPrintable(now.join(QLatin1Char(' '))));
    const QImage cutout(now.first());
    QCOMPARE(cutout.size(), QSize(120, 160));
    QVERIFY(cutout.hasAlphaChannel());
    QVERIFY(same_pixels(
        shown().toImage(), tessavo::render_preview(QPixmap(now.first()), label->size()).toImage()));

    // Held down, the compare button shows the opened image; released, the result.
    QPushButton *compare = button(window, "compare_btn");
    QVERIFY(compare->isVisible());
    // Press and release are sent apart so the button stays down in between. Neither check waits,
    // so the preview has to switch within the mouse event itself.
    QTest::mousePress(compare, Qt::LeftButton);
    QVERIFY(same_pixels(shown().toImage(),
        tessavo::render_preview(QPixmap(working_copy), label->size()).toImage()));
    QTest::mouseRelease(compare, Qt::LeftButton);
    QVERIFY(same_pixels(
        shown().toImage(), tessavo::render_preview(QPixmap(now.first()), label->size()).toImage()));

    const QColor green(30, 160, 90);
    // Queued before the click: should the click block in the dialog's own event loop, only the
    // driver's timer could still answer it.
    driver->choose_color(green);
    QVERIFY(click(window, "bg_color_btn"));
    QTRY_VERIFY(driver->done());
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("bg_color_display"))->styleSheet(),
        QStringLiteral("background-color: rgb(30, 160, 90); border: 1px solid black;"));

    QVERIFY(click(window, "apply_bg_color_btn"));
    // The log already holds the cut-out's two messages, and the background change adds its own
    // two: 2 + 2 = 4.
    QTRY_COMPARE_WITH_TIMEOUT(status.size(), 4, 60000);
    QCOMPARE(status.last(), QStringLiteral("处理完成!"));
    // The cut-out stays as a file of its own, so both earlier paths are removed to find the new
    // one.
    QStringList latest = sandbox->temp_paths();
    latest.removeOne(working_copy);
    latest.removeOne(now.first());
    QCOMPARE(latest.size(), 1);
    const QImage coloured = QImage(latest.first()).convertToFormat(QImage::Format_ARGB32);
    // Asked of the file as loaded, since the converted copy above is ARGB32 and has an alpha
    // channel whatever the file holds.
    QVERIFY(!QImage(latest.first()).hasAlphaChannel());
    // The network runs again on the cut-out's colours, its alpha dropped.
    // Those are the photo's except at the soft edge, which now holds the
    // foreground's colour, and the refined edge is cut at half the mask, so
    // the second mask need not repeat the first: the result is the engine's
    // background change of the cut-out file, pixel for pixel, and shows the
    // chosen colour.
    QString error;
    const auto model = tessavo::SegmentationModel::shared(&error);
    QVERIFY2(model, qPrintable(error));
    const QImage expected = tessavo::replace_background(
        QImage(now.first()), *model, tessavo::Rgb {green.red(), green.green(), green.blue()});
    QVERIFY(same_pixels(coloured, expected.convertToFormat(QImage::Format_ARGB32)));
    // Counts exact matches only, so blended edge pixels do not add up. The bar is 120 * 160 / 4 =
    // 4800 of 19200 pixels; the drawn figure covers roughly a third of the picture, which leaves
    // plenty of room for a soft edge.
    int coloured_pixels = 0;
    for (int y = 0; y < coloured.height(); ++y) {
        for (int x = 0; x < coloured.width(); ++x)
            coloured_pixels += QColor(coloured.pixel(x, y)) == green ? 1 : 0;
    }
    QVERIFY2(coloured_pixels > 120 * 160 / 4, qPrintable(QString::number(coloured_pixels)));
    // A screenshot for a person to look at. It goes outside the sandbox so it outlives the test,
    // and whether it was saved is not checked.
    window->grab().save(QStringLiteral("/tmp/koutu_after_cutout.png"));

    QVERIFY(click(window, "restore_btn"));
    QVERIFY(same_pixels(shown().toImage(),
        tessavo::render_preview(QPixmap(working_copy), label->size()).toImage()));
    QVERIFY(!compare->isVisible());
    QCOMPARE(read_file(photo), photo_bytes);
}

void PhotoWindowSingleTest::preview_shows_transparency_as_checkerboard()
{
    // Left half fully transparent, right half opaque red, so one row across the preview shows both
    // cases.
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 0; y < 64; ++y) {
        for (int x = 32; x < 64; ++x)
            image.setPixel(x, y, qRgba(200, 0, 0, 255));
    }
    open_in_window(write_image(image, sandbox->work_path(QStringLiteral("half.png"))));
    const QImage preview = shown().toImage();
    // An image smaller than the label is enlarged, which the sampling below relies on.
    QVERIFY(preview.width() > 64);
    QCOMPARE(preview.pixel(preview.width() - 1, preview.height() / 2), qRgb(200, 0, 0));
    QSet<QRgb> left;
    // Stops 16 preview pixels short of the middle, where scaling may blend red into the pattern.
    // Alpha is forced to 255 so only the colours are compared, and the set must hold both checker
    // colours and nothing else.
    for (int x = 0; x < preview.width() / 2 - 16; ++x)
        left.insert(preview.pixel(x, preview.height() / 2) | 0xff000000);
    QCOMPARE(left, (QSet<QRgb> {tessavo::checker_light, tessavo::checker_dark}));
}

void PhotoWindowSingleTest::colour_dialog_starts_at_current_colour()
{
    const QColor chosen(30, 160, 90);
    driver->choose_color(chosen);
    QColor started_at;
    // Reads the colour the dialog opened with, then rejects it from a fresh timer, after the
    // driver's tick has returned. Until a colour dialog is active it returns false and stays
    // queued.
    driver->then(QStringLiteral("second colour dialog"), [&started_at](QWidget *active) {
        auto *dialog = qobject_cast<QColorDialog *>(active);
        if (!dialog)
            return false;
        started_at = dialog->currentColor();
        QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
        return true;
    });
    QVERIFY(click(window, "bg_color_btn"));
    // done() cannot be used here, because the second step is still queued; the first dialog's
    // entry in seen is the sign instead.
    QTRY_VERIFY(driver->seen.size() == 1);
    QVERIFY(click(window, "bg_color_btn"));
    QTRY_VERIFY(driver->done());
    QCOMPARE(started_at, chosen);
}

void PhotoWindowSingleTest::resize_rescales_from_full_size()
{
    open_in_window(
        write_image(figure_image(300, 200), sandbox->work_path(QStringLiteral("wide.png"))));
    // Loaded from the working copy at its full 300 x 200, so the reference never passes through a
    // smaller preview.
    const QPixmap full(sandbox->temp_paths().first());
    auto *label = window->findChild<QLabel *>(QStringLiteral("image_label"));
    // Shrinking and growing again must come back to a scaling of the full
    // image, not of the small preview shown in between.
    for (const QSize size : {QSize(1300, 900), QSize(800, 600), QSize(1300, 900)}) {
        window->resize(size);
        // The window system may apply a resize late, and the label follows through its layout.
        // Both waits therefore evaluate their expressions again on each try, label->size()
        // included.
        QTRY_COMPARE(window->size(), size);
        QTRY_VERIFY(
            same_pixels(shown().toImage(), tessavo::render_preview(full, label->size()).toImage()));
    }
}

void PhotoWindowSingleTest::enhance_finishes()
{
    open_in_window(
        write_image(figure_image(12, 12), sandbox->work_path(QStringLiteral("tiny.png"))));
    const QString working_copy = sandbox->temp_paths().first();
    // Status messages go into the same list as the dialogs, so one comparison checks the order of
    // both. A message box would show up as an extra entry; progress dialogs are not listed.
    watch_status(window, &driver->seen);
    QVERIFY(click(window, "enhance_btn"));
    // Checked without waiting: the click itself must lock the window and bring up the progress
    // dialog.
    QVERIFY(!button(window, "open_btn")->isEnabled());
    // A guarded pointer, because the dialog is expected to be deleted after the job; the last line
    // waits for it to turn null.
    QPointer<QProgressDialog> progress = window->findChild<QProgressDialog *>();
    QVERIFY(progress && progress->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(driver->seen.contains(QStringLiteral("处理完成!")), 240000);
    QCOMPARE(driver->seen,
        (QStringList {QStringLiteral("选择图片"), QStringLiteral("正在处理图片..."),
            QStringLiteral("处理完成!")}));
    QStringList results = sandbox->temp_paths();
    results.removeOne(working_copy);
    QCOMPARE(results.size(), 1);
    // The upscaler enlarges four times: 12 * 4 = 48 on each side.
    QCOMPARE(QImage(results.first()).size(), QSize(48, 48));
    QVERIFY(button(window, "open_btn")->isEnabled());
    QTRY_VERIFY(!progress);
}

void PhotoWindowSingleTest::cancelled_enhance_shows_no_error()
{
    // Long enough on llvmpipe to cancel mid-run, short enough (under a minute
    // estimated) that no question comes before the job starts.
    open_in_window(
        write_image(figure_image(72, 72), sandbox->work_path(QStringLiteral("cancel.png"))));
    // Holds the working copy by now. The same listing at the end shows that the cancelled job left
    // no partial output.
    const QStringList before = sandbox->temp_entries();
    const QImage preview = shown().toImage();
    watch_status(window, &driver->seen);
    QVERIFY(click(window, "enhance_btn"));
    // Cancelling waits for the process to exist, so the test covers ending a running upscaler and
    // not just dropping a job that has yet to start it.
    QTRY_VERIFY_WITH_TIMEOUT(upscaler_running(), 60000);
    auto *progress = window->findChild<QProgressDialog *>();
    QVERIFY(progress && progress->isVisible());
    QCOMPARE(progress->windowTitle(), QStringLiteral("图片修复"));
    QCOMPARE(progress->labelText(), QStringLiteral("图片处理中..."));
    QVERIFY(progress->isModal());
    // Clicked directly, since the driver has no step queued for it. The push button found is the
    // dialog's cancel button.
    QTest::mouseClick(progress->findChild<QPushButton *>(), Qt::LeftButton);

    // The upscaler is ended and the job winds down without a word.
    QTRY_VERIFY_WITH_TIMEOUT(!upscaler_running(), 30000);
    // The process ending and the job being finished are separate events, so each gets its own wait
    // before the final state is checked.
    QTRY_COMPARE_WITH_TIMEOUT(running_jobs(window), 0, 30000);
    // The exact list also proves the silence: a message box would have added a title|text entry.
    QCOMPARE(driver->seen,
        (QStringList {QStringLiteral("选择图片"), QStringLiteral("正在处理图片..."),
            QStringLiteral("已取消处理")}));
    QVERIFY(button(window, "open_btn")->isEnabled());
    QVERIFY(same_pixels(shown().toImage(), preview));
    QCOMPARE(sandbox->temp_entries(), before);
}

// The class is declared in a .cpp file, so the moc output included below is what supplies its
// meta-object.
TESSAVO_GUI_TEST_MAIN(PhotoWindowSingleTest)

#include "tst_photo_window_single.moc"
