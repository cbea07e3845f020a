// The photo tool window driven as a user would, one image at a time, with the
// real segmentation model and the real upscaler.
#include "gui_test_main.h"
#include "photo/photo_id_tool.h"
#include "photo/photo_preview.h"
#include "test_files.h"
#include "test_images.h"
#include "window_test_support.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

using namespace testing;

namespace {

// The same pixels, compared as 32-bit images.
bool same_pixels(const QImage &a, const QImage &b)
{
    return a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

class PhotoWindowSingleTest : public QObject, private WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void starts_empty_data();
    void starts_empty();
    void cut_out_then_colour_then_restore();
    void preview_shows_transparency_as_checkerboard();
    void opening_applies_exif_orientation();
    void undecodable_file_leaves_window_as_it_was();
    void dropped_file_opens_like_open_button();
    void resize_rescales_from_full_size();
    void enhance_finishes();
    void cancelled_enhance_ends_as_failure();
    void save_writes_by_extension_data();
    void save_writes_by_extension();
    void saving_cutout_as_jpeg_is_refused();

private:
    void open_in_window(const QString &file) { open_in(window, file); }
    QPixmap shown() const;

    PhotoIDTool *window = nullptr;
};

void PhotoWindowSingleTest::initTestCase()
{
    require_model();
}

void PhotoWindowSingleTest::init()
{
    start_fixture();
    window = new_window(QSize(900, 650));
    QVERIFY(window);
}

void PhotoWindowSingleTest::cleanup()
{
    finish_fixture();
}

QPixmap PhotoWindowSingleTest::shown() const
{
    return window->findChild<QLabel *>(QStringLiteral("image_label"))->pixmap();
}

void PhotoWindowSingleTest::starts_empty_data()
{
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
    const QByteArray photo_bytes = read_file(photo);
    open_in_window(photo);
    QCOMPARE(driver->seen, QStringList {QStringLiteral("选择图片")});
    const QStringList opened = sandbox->temp_paths();
    QCOMPARE(opened.size(), 1);
    QVERIFY(opened.first().endsWith(QLatin1String(".png")));
    const QString working_copy = opened.first();
    auto *label = window->findChild<QLabel *>(QStringLiteral("image_label"));
    QVERIFY(same_pixels(shown().toImage(),
        tessavo::render_preview(QPixmap(working_copy), label->size()).toImage()));

    QStringList status;
    watch_status(window, &status);
    QVERIFY(click(window, "remove_bg_btn"));
    QTRY_COMPARE_WITH_TIMEOUT(status,
        (QStringList {QStringLiteral("正在处理图片..."), QStringLiteral("处理完成!")}), 60000);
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
    QTest::mousePress(compare, Qt::LeftButton);
    QVERIFY(same_pixels(shown().toImage(),
        tessavo::render_preview(QPixmap(working_copy), label->size()).toImage()));
    QTest::mouseRelease(compare, Qt::LeftButton);
    QVERIFY(same_pixels(
        shown().toImage(), tessavo::render_preview(QPixmap(now.first()), label->size()).toImage()));

    const QColor green(30, 160, 90);
    driver->choose_color(green);
    QVERIFY(click(window, "bg_color_btn"));
    QTRY_VERIFY(driver->done());
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("bg_color_display"))->styleSheet(),
        QStringLiteral("background-color: rgb(30, 160, 90); border: 1px solid black;"));

    QVERIFY(click(window, "apply_bg_color_btn"));
    QTRY_COMPARE_WITH_TIMEOUT(status.size(), 4, 60000);
    QCOMPARE(status.last(), QStringLiteral("处理完成!"));
    QStringList latest = sandbox->temp_paths();
    latest.removeOne(working_copy);
    latest.removeOne(now.first());
    QCOMPARE(latest.size(), 1);
    const QImage coloured = QImage(latest.first()).convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!QImage(latest.first()).hasAlphaChannel());
    // The network sees the same colours again, so the mask is the cut-out's:
    // transparent pixels take the colour, opaque ones keep the subject.
    int transparent = 0;
    int opaque = 0;
    for (int y = 0; y < cutout.height(); ++y) {
        for (int x = 0; x < cutout.width(); ++x) {
            const QRgb c = cutout.pixel(x, y);
            if (qAlpha(c) == 0) {
                ++transparent;
                QCOMPARE(QColor(coloured.pixel(x, y)), green);
            } else if (qAlpha(c) == 255) {
                ++opaque;
                QCOMPARE(qRgb(qRed(c), qGreen(c), qBlue(c)), coloured.pixel(x, y));
            }
        }
    }
    qInfo("cut-out of the figure: %d transparent, %d opaque of %d pixels", transparent, opaque,
        120 * 160);
    window->grab().save(QStringLiteral("/tmp/koutu_after_cutout.png"));

    QVERIFY(click(window, "restore_btn"));
    QVERIFY(same_pixels(shown().toImage(),
        tessavo::render_preview(QPixmap(working_copy), label->size()).toImage()));
    QVERIFY(!compare->isVisible());
    QCOMPARE(read_file(photo), photo_bytes);
}

void PhotoWindowSingleTest::preview_shows_transparency_as_checkerboard()
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 0; y < 64; ++y) {
        for (int x = 32; x < 64; ++x)
            image.setPixel(x, y, qRgba(200, 0, 0, 255));
    }
    open_in_window(write_image(image, sandbox->work_path(QStringLiteral("half.png"))));
    const QImage preview = shown().toImage();
    QVERIFY(preview.width() > 64);
    QCOMPARE(preview.pixel(preview.width() - 1, preview.height() / 2), qRgb(200, 0, 0));
    QSet<QRgb> left;
    for (int x = 0; x < preview.width() / 2 - 16; ++x)
        left.insert(preview.pixel(x, preview.height() / 2) | 0xff000000);
    QCOMPARE(left, (QSet<QRgb> {tessavo::checker_light, tessavo::checker_dark}));
}

void PhotoWindowSingleTest::opening_applies_exif_orientation()
{
    const QImage stored = half_red_half_blue();
    const QString path = sandbox->work_path(QStringLiteral("phone.jpg"));
    QVERIFY(write_jpeg_with_orientation(stored, 6, path));
    QImageReader as_stored(path);
    as_stored.setAutoTransform(false);
    QCOMPARE(as_stored.read().size(), QSize(40, 20));

    open_in_window(path);
    QCOMPARE(sandbox->temp_paths().size(), 1);
    QImageReader copy(sandbox->temp_paths().first());
    copy.setAutoTransform(false);
    QVERIFY(is_upright_red_over_blue(copy.read()));
}

void PhotoWindowSingleTest::undecodable_file_leaves_window_as_it_was()
{
    open_in_window(
        write_image(figure_image(60, 40), sandbox->work_path(QStringLiteral("good.png"))));
    const QStringList before = sandbox->temp_entries();
    const QImage preview = shown().toImage();

    const QString broken = sandbox->work_path(QStringLiteral("broken.png"));
    write_file(broken, "this is not a picture");
    driver->choose_files({broken});
    driver->press_box(QStringLiteral("错误"));
    QVERIFY(click(window, "open_btn"));
    QTRY_VERIFY(driver->done());

    QCOMPARE(driver->seen.size(), 3);
    QVERIFY2(driver->seen.at(2).startsWith(QStringLiteral("错误|无法打开图片:\n") + broken),
        qPrintable(driver->seen.at(2)));
    QCOMPARE(sandbox->temp_entries(), before);
    QVERIFY(same_pixels(shown().toImage(), preview));
    QVERIFY(button(window, "remove_bg_btn")->isEnabled());
}

void PhotoWindowSingleTest::dropped_file_opens_like_open_button()
{
    const QString photo
        = write_image(figure_image(50, 50), sandbox->work_path(QStringLiteral("dropped.bmp")));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(photo)});
    const QPoint centre = window->rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(centre), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);

    QCOMPARE(sandbox->temp_paths().size(), 1);
    QVERIFY(sandbox->temp_paths().first().endsWith(QLatin1String(".bmp")));
    QVERIFY(button(window, "restore_btn")->isEnabled());
    QVERIFY(button(window, "enhance_btn")->isEnabled());
    QVERIFY(!shown().isNull());
}

void PhotoWindowSingleTest::resize_rescales_from_full_size()
{
    open_in_window(
        write_image(figure_image(300, 200), sandbox->work_path(QStringLiteral("wide.png"))));
    const QPixmap full(sandbox->temp_paths().first());
    auto *label = window->findChild<QLabel *>(QStringLiteral("image_label"));
    // Shrinking and growing again must come back to a scaling of the full
    // image, not of the small preview shown in between.
    for (const QSize size : {QSize(1300, 900), QSize(800, 600), QSize(1300, 900)}) {
        window->resize(size);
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
    watch_status(window, &driver->seen);
    QVERIFY(click(window, "enhance_btn"));
    QVERIFY(!button(window, "open_btn")->isEnabled());
    QPointer<QProgressDialog> progress = window->findChild<QProgressDialog *>();
    QVERIFY(progress && progress->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(driver->seen.contains(QStringLiteral("处理完成!")), 240000);
    QCOMPARE(driver->seen,
        (QStringList {QStringLiteral("选择图片"), QStringLiteral("正在处理图片..."),
            QStringLiteral("处理完成!")}));
    QStringList results = sandbox->temp_paths();
    results.removeOne(working_copy);
    QCOMPARE(results.size(), 1);
    QCOMPARE(QImage(results.first()).size(), QSize(48, 48));
    QVERIFY(button(window, "open_btn")->isEnabled());
    QTRY_VERIFY(!progress);
}

void PhotoWindowSingleTest::cancelled_enhance_ends_as_failure()
{
    open_in_window(
        write_image(figure_image(160, 160), sandbox->work_path(QStringLiteral("cancel.png"))));
    const QStringList before = sandbox->temp_entries();
    watch_status(window, &driver->seen);
    QVERIFY(click(window, "enhance_btn"));
    // Cancelling before the tool runs would let the job finish; wait for it.
    QTRY_VERIFY_WITH_TIMEOUT(upscaler_running(), 60000);
    auto *progress = window->findChild<QProgressDialog *>();
    QVERIFY(progress && progress->isVisible());
    QCOMPARE(progress->windowTitle(), QStringLiteral("图片修复"));
    QCOMPARE(progress->labelText(), QStringLiteral("图片处理中..."));
    QVERIFY(progress->isModal());
    driver->press_box(QStringLiteral("错误"));
    QTest::mouseClick(progress->findChild<QPushButton *>(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(driver->seen.last() == QStringLiteral("处理失败!"), 30000);

    QCOMPARE(driver->seen,
        (QStringList {QStringLiteral("选择图片"), QStringLiteral("正在处理图片..."),
            QStringLiteral("已取消处理"),
            QStringLiteral("错误|图片处理失败:\n图片增强失败: realesrgan-ncnn-vulkan 运行失败"),
            QStringLiteral("处理失败!")}));
    QTRY_VERIFY(!upscaler_running());
    auto *label = window->findChild<QLabel *>(QStringLiteral("image_label"));
    QVERIFY(same_pixels(shown().toImage(),
        tessavo::render_preview(
            QPixmap(sandbox->temp_dir + QLatin1Char('/') + before.first()), label->size())
            .toImage()));
    QCOMPARE(sandbox->temp_entries(), before);
}

void PhotoWindowSingleTest::save_writes_by_extension_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<bool>("opener_fails");
    QTest::newRow("no extension gets .png") << "a.png"
                                            << "photo"
                                            << "photo.png" << QByteArray("png") << false;
    QTest::newRow("upper-case .JPG kept") << "a.jpg"
                                          << "x.JPG"
                                          << "x.JPG" << QByteArray("jpeg") << false;
    QTest::newRow("unknown extension gets .png") << "a.png"
                                                 << "x.txt"
                                                 << "x.txt.png" << QByteArray("png") << false;
    QTest::newRow("gif by its name") << "a.png"
                                     << "anim.gif"
                                     << "anim.gif" << QByteArray("gif") << false;
    QTest::newRow("folder cannot be shown") << "a.png"
                                            << "b.bmp"
                                            << "b.bmp" << QByteArray("bmp") << true;
}

void PhotoWindowSingleTest::save_writes_by_extension()
{
    QFETCH(QString, source);
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QFETCH(QByteArray, format);
    QFETCH(bool, opener_fails);
    if (opener_fails)
        sandbox->make_opener_fail();
    QDir().mkpath(sandbox->work_path(QStringLiteral("out")));
    open_in_window(write_image(figure_image(40, 30), sandbox->work_path(source)));

    driver->save_as(sandbox->work_path(QStringLiteral("out/") + typed));
    driver->press_box(QStringLiteral("成功"));
    if (opener_fails)
        driver->press_box(QStringLiteral("警告"));
    QVERIFY(click(window, "save_btn"));
    QTRY_VERIFY(driver->done());

    const QDir out(sandbox->work_path(QStringLiteral("out")));
    QCOMPARE(out.entryList(QDir::Files), QStringList {written});
    QImageReader reader(out.filePath(written));
    QCOMPARE(reader.format(), format);
    QCOMPARE(reader.size(), QSize(40, 30));
    QCOMPARE(driver->seen.at(1), QStringLiteral("保存图片"));
    QCOMPARE(driver->seen.at(2), QStringLiteral("成功|图片已保存!"));
    if (opener_fails) {
        QCOMPARE(driver->seen.size(), 4);
        QVERIFY2(driver->seen.at(3).startsWith(QStringLiteral("警告|无法打开目录: ")),
            qPrintable(driver->seen.at(3)));
        QVERIFY(driver->seen.at(3).size() > QStringLiteral("警告|无法打开目录: ").size());
    } else {
        QCOMPARE(driver->seen.size(), 3);
        QCOMPARE(sandbox->opened_folders(), QStringList {out.absolutePath()});
    }
}

void PhotoWindowSingleTest::saving_cutout_as_jpeg_is_refused()
{
    open_in_window(write_image(figure_image(40, 40), sandbox->work_path(QStringLiteral("p.png"))));
    QStringList status;
    watch_status(window, &status);
    QVERIFY(click(window, "remove_bg_btn"));
    QTRY_VERIFY_WITH_TIMEOUT(status.contains(QStringLiteral("处理完成!")), 60000);

    const QString existing = sandbox->work_path(QStringLiteral("keep.jpg"));
    write_image(figure_image(10, 10), existing);
    const QByteArray before = read_file(existing);
    driver->save_as(existing);
    // The file dialog first asks whether to replace the existing file.
    driver->then(QStringLiteral("replace"), [](QWidget *active) {
        auto *box = qobject_cast<QMessageBox *>(active);
        if (!box || !box->button(QMessageBox::Yes))
            return false;
        box->button(QMessageBox::Yes)->click();
        return true;
    });
    driver->press_box(QStringLiteral("错误"));
    QVERIFY(click(window, "save_btn"));
    QTRY_VERIFY(driver->done());

    QCOMPARE(read_file(existing), before);
    QVERIFY2(driver->seen.last().startsWith(QStringLiteral("错误|图片保存失败:\n")),
        qPrintable(driver->seen.last()));
    QVERIFY(!driver->seen.join(QLatin1Char(' ')).contains(QStringLiteral("成功")));
    QCOMPARE(sandbox->opened_folders(), QStringList());
    QCOMPARE(QDir(sandbox->work_path(QString())).entryList(QDir::Files),
        (QStringList {QStringLiteral("keep.jpg"), QStringLiteral("p.png")}));
}

TESSAVO_GUI_TEST_MAIN(PhotoWindowSingleTest)

#include "tst_photo_window_single.moc"
