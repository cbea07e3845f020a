// The photo tool's three batch buttons, driven through their real dialogs.
#include "gui_test_main.h"
#include "photo/photo_id_tool.h"
#include "test_files.h"
#include "window_test_support.h"

#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>

using namespace testing;

namespace {
QStringList names(const char *list)
{
    return QString::fromUtf8(list).split(QLatin1Char(' '));
}
} // namespace

class PhotoWindowBatchTest : public QObject, private WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void batch_buttons_data();
    void batch_buttons();
    void failed_file_reported_over_completion_box();
    void cancelled_choice_starts_nothing_data();
    void cancelled_choice_starts_nothing();

private:
    QString input(const QString &name, int width = 48, int height = 40);

    PhotoIDTool *window = nullptr;
};

void PhotoWindowBatchTest::initTestCase()
{
    require_model();
}

void PhotoWindowBatchTest::init()
{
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
    if (colour.isValid())
        driver->choose_color(colour);
    driver->choose_files(files);
    driver->choose_directory(out);
    driver->press_box(QStringLiteral("完成"));
    if (opener_fails)
        driver->press_box(QStringLiteral("警告"));
    QVERIFY(click(window, qPrintable(button_name)));

    QPointer<QProgressDialog> progress = window->findChild<QProgressDialog *>();
    QVERIFY(progress && progress->isVisible());
    QCOMPARE(progress->windowTitle(), title);
    QCOMPARE(progress->labelText(), text);
    QVERIFY(!button(window, "batch_open_btn")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(driver->done(), 240000);

    QStringList expected_seen {QStringLiteral("选择多张图片"), QStringLiteral("选择输出目录"),
        QStringLiteral("完成|批量处理完成!")};
    if (colour.isValid()) {
        QCOMPARE(driver->seen.size() > 0, true);
        expected_seen.prepend(driver->seen.first()); // the colour dialog
        QCOMPARE(window->findChild<QLabel *>(QStringLiteral("bg_color_display"))->styleSheet(),
            QStringLiteral("background-color: rgb(%1, %2, %3); border: 1px solid black;")
                .arg(colour.red())
                .arg(colour.green())
                .arg(colour.blue()));
    }
    if (opener_fails) {
        QCOMPARE(driver->seen.size(), expected_seen.size() + 1);
        QVERIFY2(driver->seen.last().startsWith(QStringLiteral("警告|无法打开输出目录: ")),
            qPrintable(driver->seen.last()));
        driver->seen.removeLast();
    } else {
        QCOMPARE(sandbox->opened_folders(), QStringList {out});
    }
    QCOMPARE(driver->seen, expected_seen);

    QCOMPARE(QDir(out).entryList(QDir::Files), outputs);
    for (const QString &name : outputs) {
        const QImage result(out + QLatin1Char('/') + name);
        QCOMPARE(result.size(), QSize(48, 40) * scale);
        QCOMPARE(result.hasAlphaChannel(), outputs_have_alpha);
        if (colour.isValid()) {
            // The figure's background corner is far from the subject.
            const QColor corner = result.pixelColor(1, 1);
            QVERIFY2(qAbs(corner.red() - colour.red()) < 12
                    && qAbs(corner.green() - colour.green()) < 12,
                qPrintable(corner.name()));
        }
    }

    // After any batch the single-image buttons are enabled but have nothing to work on.
    QTRY_VERIFY(!progress || !progress->isVisible());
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

void PhotoWindowBatchTest::failed_file_reported_over_completion_box()
{
    const QString broken = sandbox->work_path(QStringLiteral("in/broken.png"));
    write_file(broken, "no picture in here");
    const QStringList files {
        input(QStringLiteral("a.png")), broken, input(QStringLiteral("c.png"))};
    const QString out = sandbox->work_path(QStringLiteral("out"));

    driver->choose_files(files);
    driver->choose_directory(out);
    // The error box must come up while the completion box still waits, and
    // the folder may only open once the completion box is gone.
    bool opened_while_error_showed = true;
    bool completion_under_error = false;
    driver->then(QStringLiteral("error over completion"), [&](QWidget *active) {
        auto *box = qobject_cast<QMessageBox *>(active);
        if (!box || box->windowTitle() != QStringLiteral("错误"))
            return false;
        opened_while_error_showed = !sandbox->opened_folders().isEmpty();
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *other = qobject_cast<QMessageBox *>(top);
            if (other && other->isVisible() && other->text() == QStringLiteral("批量处理完成!"))
                completion_under_error = true;
        }
        QTimer::singleShot(0, box, [box] { box->buttons().first()->click(); });
        return true;
    });
    driver->press_box(QStringLiteral("完成"));
    QVERIFY(click(window, "batch_open_btn"));
    QTRY_VERIFY_WITH_TIMEOUT(driver->done(), 120000);

    // Both boxes came up; which one the poll saw first says nothing, as the
    // error box opens while the completion box is still coming up.
    QCOMPARE(driver->seen.size(), 4);
    QVERIFY(driver->seen.contains(QStringLiteral("完成|批量处理完成!")));
    QVERIFY(completion_under_error);
    const QString error = driver->seen.at(2).startsWith(QStringLiteral("错误"))
        ? driver->seen.at(2)
        : driver->seen.at(3);
    const QString prefix = QStringLiteral("错误|批量处理出错:\n") + broken + QStringLiteral(": ");
    QVERIFY2(error.startsWith(prefix) && error.size() > prefix.size(), qPrintable(error));
    QCOMPARE(error.count(QLatin1Char('\n')), 1); // one line for the one failed file
    QVERIFY(!opened_while_error_showed);
    QCOMPARE(sandbox->opened_folders(), QStringList {out});
    QCOMPARE(QDir(out).entryList(QDir::Files),
        (QStringList {QStringLiteral("a.png"), QStringLiteral("c.png")}));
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
            driver->then(QStringLiteral("cancel colour"), [](QWidget *active) {
                auto *dialog = qobject_cast<QColorDialog *>(active);
                if (dialog)
                    QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
                return dialog != nullptr;
            });
        } else {
            driver->choose_color(QColor(10, 20, 30));
        }
    }
    if (cancel_at == 1)
        driver->cancel_dialog(QStringLiteral("选择多张图片"));
    if (cancel_at >= 2) {
        driver->choose_files({input(QStringLiteral("a.png"))});
        driver->cancel_dialog(QStringLiteral("选择输出目录"));
    }
    QVERIFY(click(window, qPrintable(button_name)));
    QTRY_VERIFY(driver->done());

    QCOMPARE(running_jobs(window), 0);
    QVERIFY(!window->findChild<QProgressDialog *>());
    QVERIFY(button(window, "batch_open_btn")->isEnabled());
    QVERIFY(!button(window, "remove_bg_btn")->isEnabled());
    QCOMPARE(sandbox->opened_folders(), QStringList());
    QCOMPARE(QDir(sandbox->work_path(QStringLiteral("out"))).entryList(QDir::Files), QStringList());
}

TESSAVO_GUI_TEST_MAIN(PhotoWindowBatchTest)

#include "tst_photo_window_batch.moc"
