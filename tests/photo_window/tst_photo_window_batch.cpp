// The photo tool's three batch buttons, driven through their real dialogs.
#include "gui/photo/photo_id_tool.h"
#include "gui_test_main.h"
#include "test_files.h"
#include "window_test_support.h"

#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>

using namespace testing;

namespace {
// Splits at single spaces, so a name in the list cannot contain one.
QStringList names(const char *list)
{
    return QString::fromUtf8(list).split(QLatin1Char(' '));
}
} // namespace

// Answers to the dialogs are queued on the driver before the click that raises them. Once
// driver->done() holds, its list of what was seen is compared with the expected titles and texts,
// in order, and the output folder is inspected.
class PhotoWindowBatchTest : public QObject, private WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void batch_buttons_data();
    void batch_buttons();
    void failed_files_listed_after_progress_closes();
    void batch_into_its_input_folder_overwrites_nothing();
    void cancel_after_first_of_three();
    void cancelled_choice_starts_nothing_data();
    void cancelled_choice_starts_nothing();

private:
    QString input(const QString &name, int width = 48, int height = 40);

    // Set by init() before each test and each data row, so a test starts with a window no earlier
    // one has used.
    tessavo::PhotoIDTool *window = nullptr;
};

void PhotoWindowBatchTest::initTestCase()
{
    require_model();
}

void PhotoWindowBatchTest::init()
{
    // The sandbox paths below need the fixture, so it is started first.
    start_fixture();
    window = new_window();
    QVERIFY(window);
    QDir().mkpath(sandbox->work_path(QStringLiteral("in")));
    QDir().mkpath(sandbox->work_path(QStringLiteral("out")));
}

void PhotoWindowBatchTest::cleanup()
{
    finish_fixture();
}

// The name is placed in the input folder, and the path that comes back is what the file dialog is
// later given.
QString PhotoWindowBatchTest::input(const QString &name, int width, int height)
{
    return write_image(
        figure_image(width, height), sandbox->work_path(QStringLiteral("in/") + name));
}

void PhotoWindowBatchTest::batch_buttons_data()
{
    QTest::addColumn<QString>("button_name");
    QTest::addColumn<QColor>("colour"); // invalid: the button asks for none
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<QStringList>("outputs");
    QTest::addColumn<bool>("outputs_have_alpha");
    QTest::addColumn<int>("scale");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("opener_fails");

    QTest::newRow("cut-out") << "batch_open_btn" << QColor() << names("a.png b.png")
                             << names("a.png b.png") << true << 1 << "批量处理"
                             << "批量处理图片中..." << false;
    QTest::newRow("colour") << "batch_bg_btn" << QColor(200, 30, 30) << names("a.png c.jpg")
                            << names("a.png c.jpg") << false << 1 << "批量处理"
                            << "批量更换背景中..." << false;
    // Enhancing writes a PNG even for a .jpeg input and makes it four times as large: 48 x 40
    // becomes 192 x 160.
    QTest::newRow("enhance") << "batch_enhance_btn" << QColor() << names("picture.jpeg")
                             << names("picture.png") << true << 4 << "批量修复"
                             << "批量修复高清图片中..." << false;
    QTest::newRow("output folder cannot be shown") << "batch_open_btn" << QColor() << names("a.png")
                                                   << names("a.png") << true << 1 << "批量处理"
                                                   << "批量处理图片中..." << true;
}

void PhotoWindowBatchTest::batch_buttons()
{
    QFETCH(QString, button_name);
    QFETCH(QColor, colour);
    QFETCH(QStringList, inputs);
    QFETCH(QStringList, outputs);
    QFETCH(bool, outputs_have_alpha);
    QFETCH(int, scale);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(bool, opener_fails);
    if (opener_fails)
        sandbox->make_opener_fail();

    QStringList files;
    for (const QString &name : inputs)
        files << input(name);
    const QString out = sandbox->work_path(QStringLiteral("out"));
    // The answers are queued in the order the dialogs come: colour if the button asks for one,
    // then files, folder and summary. A failing opener adds a warning after the summary.
    if (colour.isValid())
        driver->choose_color(colour);
    driver->choose_files(files);
    driver->choose_directory(out);
    driver->press_box(QStringLiteral("完成"));
    if (opener_fails)
        driver->press_box(QStringLiteral("警告"));
    QVERIFY(click(window, qPrintable(button_name)));

    // The window may delete the dialog when the batch ends. A QPointer then turns null, which the
    // later check accepts as closed.
    QPointer<QProgressDialog> progress = window->findChild<QProgressDialog *>();
    // Checked without waiting: when the click returns, the choices have been made and the progress
    // dialog has to be up.
    QVERIFY(progress && progress->isVisible());
    QCOMPARE(progress->windowTitle(), title);
    QCOMPARE(progress->labelText(), text);
    QVERIFY(!button(window, "batch_open_btn")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(driver->done(), 240000);

    // Message boxes are recorded as title and text joined by a bar. Both %1 take the same number,
    // so two inputs give "成功 2 / 2 个文件".
    QStringList expected_seen {QStringLiteral("选择多张图片"), QStringLiteral("选择输出目录"),
        QStringLiteral("完成|批量处理完成!\n成功 %1 / %1 个文件").arg(inputs.size())};
    if (colour.isValid()) {
        QCOMPARE(driver->seen.size() > 0, true);
        // The colour dialog's own entry is copied from what was seen, so its title is not tested;
        // its effect is, through the colour label. The size check before it keeps first() off an
        // empty list.
        expected_seen.prepend(driver->seen.first()); // the colour dialog
        QCOMPARE(window->findChild<QLabel *>(QStringLiteral("bg_color_display"))->styleSheet(),
            QStringLiteral("background-color: rgb(%1, %2, %3); border: 1px solid black;")
                .arg(colour.red())
                .arg(colour.green())
                .arg(colour.blue()));
    }
    // The extra warning has to come last. It is compared by its beginning and then removed, so
    // that the remaining entries can be compared as in the other rows.
    if (opener_fails) {
        QCOMPARE(driver->seen.size(), expected_seen.size() + 1);
        QVERIFY2(driver->seen.last().startsWith(QStringLiteral("警告|无法打开输出目录: ")),
            qPrintable(driver->seen.last()));
        driver->seen.removeLast();
    } else {
        QCOMPARE(sandbox->opened_folders(), QStringList {out});
    }
    QCOMPARE(driver->seen, expected_seen);

    // entryList() sorts by name, so the expected outputs have to be given in that order. Comparing
    // the whole list also catches left-over files.
    QCOMPARE(QDir(out).entryList(QDir::Files), outputs);
    for (const QString &name : outputs) {
        const QImage result(out + QLatin1Char('/') + name);
        QCOMPARE(result.size(), QSize(48, 40) * scale);
        QCOMPARE(result.hasAlphaChannel(), outputs_have_alpha);
        if (colour.isValid()) {
            // The figure's background corner is far from the subject.
            const QColor corner = result.pixelColor(1, 1);
            // JPEG and the blending shift colours a little, so red 200 is accepted from 189 to
            // 211.
            QVERIFY2(qAbs(corner.red() - colour.red()) < 12
                    && qAbs(corner.green() - colour.green()) < 12,
                qPrintable(corner.name()));
        }
    }

    // After any batch the single-image buttons are enabled but have nothing to work on.
    QTRY_VERIFY(!progress || !progress->isVisible());
    // Each warning is queued before the click that raises it, and the two are then found at the
    // end of the list in click order.
    driver->press_box(QStringLiteral("警告"));
    QVERIFY(click(window, "remove_bg_btn"));
    driver->press_box(QStringLiteral("警告"));
    QVERIFY(click(window, "save_btn"));
    QTRY_VERIFY(driver->done());
    QCOMPARE(driver->seen.mid(driver->seen.size() - 2),
        (QStringList {QStringLiteral("警告|请先打开一张图片!"),
            QStringLiteral("警告|没有可保存的处理结果!")}));
    QVERIFY(!button(window, "restore_btn")->isEnabled());
}

// One summary, after the progress dialog has gone, with the failed file and
// its reason in Chinese; the folder opens once the summary is dismissed.
void PhotoWindowBatchTest::failed_files_listed_after_progress_closes()
{
    // The unreadable file stands between two good ones, so the batch has to go on past a failure
    // to reach c.png.
    const QString broken = sandbox->work_path(QStringLiteral("in/broken.png"));
    write_file(broken, "no picture in here");
    const QStringList files {
        input(QStringLiteral("a.png")), broken, input(QStringLiteral("c.png"))};
    const QString out = sandbox->work_path(QStringLiteral("out"));
    QStringList labels;
    QPointer<QProgressDialog> progress;

    driver->choose_files(files);
    driver->choose_directory(out);
    // Both flags start at the value that fails the test, so a summary that never reaches the
    // handler cannot pass for a good one.
    bool progress_gone = false;
    bool opened_before_dismissed = true;
    driver->then(QStringLiteral("summary"), [&](QWidget *active) {
        auto *box = qobject_cast<QMessageBox *>(active);
        if (!box)
            return false;
        // Both facts are taken while the summary is still open, before its button is pressed;
        // afterwards the folder is expected to be opened and the order could no longer be seen.
        progress_gone = !progress || !progress->isVisible();
        opened_before_dismissed = !sandbox->opened_folders().isEmpty();
        // The click is put off until the handler has returned to the event loop. With the box as
        // context, the call is dropped if the box is destroyed first.
        QTimer::singleShot(0, box, [box] { box->buttons().first()->click(); });
        return true;
    });
    QVERIFY(click(window, "batch_open_btn"));
    // The handler above captured this pointer by reference, so it sees the dialog found here.
    progress = window->findChild<QProgressDialog *>();
    QVERIFY(progress);
    QTimer poll;
    // Labels change while the batch runs, so they are sampled every 5 ms and kept once each.
    connect(&poll, &QTimer::timeout, this, [&] {
        if (progress && !labels.contains(progress->labelText()))
            labels << progress->labelText();
    });
    poll.start(5);
    QTRY_VERIFY_WITH_TIMEOUT(driver->done(), 120000);
    poll.stop();

    QImageReader reader(broken);
    // The failed attempt has to come first, as errorString() gives the reason of the last failure.
    // Taking the reason from Qt keeps the expected summary in step with its wording.
    QVERIFY(!reader.canRead());
    // Files dialog, folder dialog and one summary: a separate box for the broken file would make
    // it four.
    QCOMPARE(driver->seen.size(), 3);
    QCOMPARE(driver->seen.at(2),
        QStringLiteral("完成|批量处理完成!\n成功 2 / 3 个文件，失败 1 个\n\n处理失败的文件:\n")
            + broken + QStringLiteral(": 无法读取图片（文件损坏或格式不支持）: ")
            + reader.errorString());
    QVERIFY(progress_gone);
    QVERIFY(!opened_before_dismissed);
    QCOMPARE(sandbox->opened_folders(), QStringList {out});
    QCOMPARE(QDir(out).entryList(QDir::Files),
        (QStringList {QStringLiteral("a.png"), QStringLiteral("c.png")}));
    // The dialog named the files as it went (the poll may miss a fast one).
    QVERIFY2(labels.filter(QStringLiteral("第 ")).size() >= 1, qPrintable(labels.join(u'|')));
    for (const QString &label : labels.filter(QStringLiteral("第 "))) {
        QVERIFY2(label.startsWith(QStringLiteral("批量处理图片中...\n第 ")), qPrintable(label));
        QVERIFY2(label.contains(QStringLiteral(" / 3 个：")), qPrintable(label));
    }
}

// With the input folder as the output folder: the inputs and what was there
// keep their bytes, JPEG cut-outs are PNG with alpha beside them under free
// names, and the summary says where the renamed results went.
void PhotoWindowBatchTest::batch_into_its_input_folder_overwrites_nothing()
{
    const QString in = sandbox->work_path(QStringLiteral("in"));
    // Both photo.jpg and photo.png would become photo.png, which is itself an input, while cat.jpg
    // can have the free name cat.png.
    const QStringList files {write_image(figure_image(48, 40), in + QStringLiteral("/photo.jpg")),
        write_image(figure_image(48, 40), in + QStringLiteral("/photo.png")),
        write_image(figure_image(48, 40), in + QStringLiteral("/cat.jpg"))};
    // This file also takes the first alternative name. So photo.jpg moves on to "photo (3).png",
    // and photo.png, finding that taken by then, to "photo (4).png".
    const QString unrelated
        = write_image(figure_image(20, 20), in + QStringLiteral("/photo (2).png"));
    QMap<QString, QByteArray> before;
    // Four files are remembered: the three inputs and the unrelated one. Their bytes are compared,
    // since a rewritten picture could still look the same.
    for (const QString &path : files + QStringList {unrelated})
        before[path] = read_file(path);

    driver->choose_files(files);
    driver->choose_directory(in);
    driver->press_box(QStringLiteral("完成"));
    QVERIFY(click(window, "batch_open_btn"));
    QTRY_VERIFY_WITH_TIMEOUT(driver->done(), 120000);

    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY2(read_file(it.key()) == it.value(), qPrintable(it.key()));
    const QString sep = QDir::toNativeSeparators(in) + QLatin1Char('/');
    // The summary lists the two renamed results only; cat.png got its plain name and is left out.
    QCOMPARE(driver->seen.at(2),
        QStringLiteral(
            "完成|批量处理完成!\n成功 3 / 3 个文件\n\n以下结果的文件名已被占用，另存为:\n")
            + QStringLiteral("photo.jpg → ") + sep + QStringLiteral("photo (3).png\n")
            + QStringLiteral("photo.png → ") + sep + QStringLiteral("photo (4).png"));
    // Four files from before and three results. A space sorts before a dot, so the numbered names
    // come ahead of photo.jpg.
    QCOMPARE(QDir(in).entryList(QDir::Files),
        (QStringList {QStringLiteral("cat.jpg"), QStringLiteral("cat.png"),
            QStringLiteral("photo (2).png"), QStringLiteral("photo (3).png"),
            QStringLiteral("photo (4).png"), QStringLiteral("photo.jpg"),
            QStringLiteral("photo.png")}));
    for (const char *name : {"cat.png", "photo (3).png", "photo (4).png"}) {
        QImageReader reader(in + QLatin1Char('/') + QString::fromUtf8(name));
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage result = reader.read();
        QCOMPARE(result.size(), QSize(48, 40));
        QVERIFY2(result.hasAlphaChannel(), name);
    }
}

// "取消" stops the batch after the file under way: the upscaler running for
// the second of three is ended, the first result stays, and the summary says so.
void PhotoWindowBatchTest::cancel_after_first_of_three()
{
    const QStringList files {input(QStringLiteral("a.png"), 16, 16),
        input(QStringLiteral("b.png"), 16, 16), input(QStringLiteral("c.png"), 16, 16)};
    const QString out = sandbox->work_path(QStringLiteral("out"));
    driver->choose_files(files);
    driver->choose_directory(out);
    QVERIFY(click(window, "batch_enhance_btn"));
    // Only the files and folder dialogs are queued so far. The answer to the closing message is
    // added later, once the second file is under way.
    QTRY_VERIFY(driver->done());
    QPointer<QProgressDialog> progress = window->findChild<QProgressDialog *>();
    QVERIFY(progress);
    // Both conditions together place the batch in its second file: the first result is on disk and
    // an upscaler is running again or still. The label check that follows confirms it is b.png.
    QTRY_VERIFY_WITH_TIMEOUT(
        QDir(out).entryList(QDir::Files).size() == 1 && upscaler_running(), 240000);
    QTRY_VERIFY(progress->labelText().endsWith(QStringLiteral("第 2 / 3 个：b.png")));
    driver->press_box(QStringLiteral("提示"));
    QTest::mouseClick(progress->findChild<QPushButton *>(), Qt::LeftButton);
    // The dialog has to vanish at the click itself, without waiting for the running job to end.
    QVERIFY(!progress || !progress->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(driver->done(), 60000);

    QCOMPARE(driver->seen.last(), QStringLiteral("提示|已取消：完成 1 / 3 个文件"));
    // The message may come only after the upscaler has ended, so this is checked at once and not
    // retried.
    QVERIFY(!upscaler_running());
    // No partial b.png may remain, and a.png has to be complete: 16 * 4 = 64 on each side.
    QCOMPARE(QDir(out).entryList(QDir::Files), QStringList {QStringLiteral("a.png")});
    QCOMPARE(QImage(out + QStringLiteral("/a.png")).size(), QSize(64, 64));
    QVERIFY(!progress || !progress->isVisible());
    QVERIFY(button(window, "batch_open_btn")->isEnabled());
}

void PhotoWindowBatchTest::cancelled_choice_starts_nothing_data()
{
    QTest::addColumn<QString>("button_name");
    QTest::addColumn<int>("cancel_at"); // 0 colour, 1 files, 2 folder
    QTest::newRow("files dialog cancelled") << "batch_open_btn" << 1;
    QTest::newRow("folder dialog cancelled") << "batch_enhance_btn" << 2;
    QTest::newRow("colour dialog cancelled") << "batch_bg_btn" << 0;
    QTest::newRow("folder cancelled after colour") << "batch_bg_btn" << 2;
}

void PhotoWindowBatchTest::cancelled_choice_starts_nothing()
{
    QFETCH(QString, button_name);
    QFETCH(int, cancel_at);
    const bool asks_colour = button_name == QLatin1String("batch_bg_btn");
    if (asks_colour) {
        if (cancel_at == 0) {
            // The handler reports false for a widget that is not the colour dialog. The rejection
            // runs from the event loop after the handler has returned.
            driver->then(QStringLiteral("cancel colour"), [](QWidget *active) {
                auto *dialog = qobject_cast<QColorDialog *>(active);
                if (dialog)
                    QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
                return dialog != nullptr;
            });
        } else {
            // The colour has to be accepted here, or the later dialog that this row cancels would
            // not be reached.
            driver->choose_color(QColor(10, 20, 30));
        }
    }
    if (cancel_at == 1)
        driver->cancel_dialog(QStringLiteral("选择多张图片"));
    // The files must be chosen first, since the folder is asked for after them. When the colour is
    // cancelled, nothing more is queued, because no further dialog is expected.
    if (cancel_at >= 2) {
        driver->choose_files({input(QStringLiteral("a.png"))});
        driver->cancel_dialog(QStringLiteral("选择输出目录"));
    }
    QVERIFY(click(window, qPrintable(button_name)));
    QTRY_VERIFY(driver->done());

    QCOMPARE(running_jobs(window), 0);
    QVERIFY(!window->findChild<QProgressDialog *>());
    QVERIFY(button(window, "batch_open_btn")->isEnabled());
    // The single-image buttons become enabled after a batch, so one still disabled shows that none
    // was started.
    QVERIFY(!button(window, "remove_bg_btn")->isEnabled());
    QCOMPARE(sandbox->opened_folders(), QStringList());
    QCOMPARE(QDir(sandbox->work_path(QStringLiteral("out"))).entryList(QDir::Files), QStringList());
}

TESSAVO_GUI_TEST_MAIN(PhotoWindowBatchTest)

#include "tst_photo_window_batch.moc"
