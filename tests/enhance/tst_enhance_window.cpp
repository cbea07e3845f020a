// "一键清晰" in the photo tool window with the in-process engine, on a photo of
// a realistic size now that it takes seconds: progress with the time left,
// the engine named in the status bar, and the question before long work.
#include "enhance_test_support.h"
#include "gui/photo/photo_id_tool.h"
#include "gui_test_main.h"
#include "photo/enhance/enhance_engine.h"
#include "test_files.h"
#include "window_test_support.h"

#include <QColor>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

using namespace testing;

namespace {

// What a progress dialog shows, sampled every 20 ms while it exists and
// under_way() holds: each change of its value, in order, and each text.
class ProgressWatch
{
public:
    explicit ProgressWatch(
        QProgressDialog *shown, std::function<bool()> is_under_way = [] { return true; })
        : dialog(shown)
        , under_way(std::move(is_under_way))
    {
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] { sample(); });
        timer.start(20);
    }

    void stop() { timer.stop(); }

    QList<int> values;
    QStringList texts;

private:
    void sample()
    {
        if (!dialog || !under_way())
            return;
        if (values.isEmpty() || values.last() != dialog->value())
            values << dialog->value();
        if (!texts.contains(dialog->labelText()))
            texts << dialog->labelText();
    }

    QPointer<QProgressDialog> dialog;
    std::function<bool()> under_way;
    QTimer timer;
};

} // namespace

class EnhanceWindowTest : public QObject, private WindowFixture
{
    Q_OBJECT

private slots:
    void init()
    {
        start_fixture();
        // The sandbox asks for the tool; these tests want the in-process engine.
        write_file(
            sandbox->work_path(QStringLiteral("config/image_settings.ini")), "增强引擎=CPU\n");
        window = new_window(QSize(900, 650));
        QVERIFY(window);
    }

    void cleanup() { finish_fixture(); }

    void enhancement_shows_progress_time_left_and_engine()
    {
        const QImage photo = enhance_test::astronaut().copy(100, 40, 320, 240);
        open_in(window, write_image(photo, sandbox->work_path(QStringLiteral("photo.png"))));
        const QString working_copy = sandbox->temp_paths().first();
        QStringList status;
        watch_status(window, &status);
        QVERIFY(click(window, "enhance_btn"));
        QPointer<QProgressDialog> progress = window->findChild<QProgressDialog *>();
        QVERIFY(progress && progress->isVisible());
        ProgressWatch watch(progress);
        QTRY_VERIFY_WITH_TIMEOUT(status.contains(QStringLiteral("处理完成!")), 300000);
        watch.stop();
        // A dialog that reached its end resets to -1.
        QList<int> values = watch.values;
        values.removeAll(-1);
        const QStringList &texts = watch.texts;
        // Four tiles: the value moves between 10 and 80, and some step says
        // how long is left.
        QVERIFY2(std::is_sorted(values.begin(), values.end()), qPrintable(texts.join(u'|')));
        QVERIFY(std::any_of(values.begin(), values.end(), [](int v) { return v > 10 && v < 80; }));
        QVERIFY2(std::any_of(texts.begin(), texts.end(),
                     [](const QString &t) {
                         return t.startsWith(QStringLiteral("图片处理中...\n剩余约 "));
                     }),
            qPrintable(texts.join(u'|')));
        QStringList results = sandbox->temp_paths();
        results.removeOne(working_copy);
        QCOMPARE(results.size(), 1);
        QCOMPARE(QImage(results.first()).size(), QSize(1280, 960));
        QLabel *engine = nullptr;
        QTRY_VERIFY(engine = window->findChild<QLabel *>(QStringLiteral("engine_label")));
        QCOMPARE(engine->text(), QStringLiteral("增强引擎：CPU（内置 ONNX Runtime）"));
        QCOMPARE(driver->misses, QStringList());
    }

    // "批量修复高清图片" on one photo of four tiles: the dialog moves tile by
    // tile and says how long is left before the file ends, and the status bar
    // names the engine afterwards.
    void batch_shows_tile_progress_time_left_and_engine()
    {
        const QString photo = write_image(enhance_test::astronaut().copy(100, 40, 320, 240),
            sandbox->work_path(QStringLiteral("photo.png")));
        const QString out = sandbox->work_path(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(out));
        driver->choose_files({photo});
        driver->choose_directory(out);
        QVERIFY(click(window, "batch_enhance_btn"));
        QTRY_VERIFY(driver->done());
        QPointer<QProgressDialog> progress = window->findChild<QProgressDialog *>();
        QVERIFY(progress && progress->isVisible());
        // Only what shows while the one file is under way.
        ProgressWatch watch(progress, [&] { return QDir(out).isEmpty(); });
        driver->press_box(QStringLiteral("完成"));
        QTRY_VERIFY_WITH_TIMEOUT(driver->done(), 300000);
        watch.stop();
        // The file is written after its last tile, once the dialog has
        // reached its end and reset to -1.
        QList<int> values = watch.values;
        values.removeAll(-1);
        const QStringList &texts = watch.texts;
        QVERIFY2(std::is_sorted(values.begin(), values.end()), qPrintable(texts.join(u'|')));
        QVERIFY(std::any_of(values.begin(), values.end(), [](int v) { return v > 0 && v < 100; }));
        QVERIFY2(std::any_of(texts.begin(), texts.end(),
                     [](const QString &t) { return t.contains(QStringLiteral("\n剩余约 ")); }),
            qPrintable(texts.join(u'|')));
        QCOMPARE(QImage(out + QStringLiteral("/photo.png")).size(), QSize(1280, 960));
        auto *engine = window->findChild<QLabel *>(QStringLiteral("engine_label"));
        QVERIFY(engine);
        QCOMPARE(engine->text(), QStringLiteral("增强引擎：CPU（内置 ONNX Runtime）"));
        QCOMPARE(driver->misses, QStringList());
    }

    void long_work_is_asked_first()
    {
        // About 4 minutes for the anime network on two cores (the fast photo
        // network would take well under one, and not ask).
        write_file(sandbox->work_path(QStringLiteral("config/image_settings.ini")),
            "增强引擎=CPU\n增强模型=动漫\n");
        const QImage photo = enhance_test::astronaut().copy(0, 0, 512, 500);
        open_in(window, write_image(photo, sandbox->work_path(QStringLiteral("big.png"))));
        const qsizetype files = sandbox->temp_paths().size();
        driver->then(QStringLiteral("no"), [](QWidget *active) {
            auto *box = qobject_cast<QMessageBox *>(active);
            if (!box)
                return false;
            box->button(QMessageBox::No)->click();
            return true;
        });
        QVERIFY(click(window, "enhance_btn"));
        QTRY_VERIFY(driver->done());
        const int minutes
            = int(std::ceil(tessavo::estimate_enhance_seconds(tessavo::EnhanceEngine::InProcess,
                                tessavo::anime_single_image_model, 512 * 500)
                / 60));
        QVERIFY(minutes >= 2);
        QCOMPARE(driver->seen.last(),
            QStringLiteral("提示|预计需要约 %1 分钟，是否继续？").arg(minutes));
        // Declined: no job, no progress dialog, nothing new written.
        QVERIFY(button(window, "open_btn")->isEnabled());
        QVERIFY(!window->findChild<QProgressDialog *>());
        QCOMPARE(sandbox->temp_paths().size(), files);
    }

    // 放大倍数=2× on a photo of four tiles: the result is twice the photo's
    // size, the dialog moves between the tiles; a cancel after the first tile
    // ends the job at once, leaving the shown photo and no file behind.
    void enhancement_at_2x_and_its_cancel_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("to the end") << false;
        QTest::newRow("cancelled after a tile") << true;
    }

    void enhancement_at_2x_and_its_cancel()
    {
        QFETCH(bool, cancel);
        write_file(sandbox->work_path(QStringLiteral("config/image_settings.ini")),
            "增强引擎=CPU\n放大倍数=2×\n");
        const QImage photo = enhance_test::astronaut().copy(60, 20, 400, 300);
        open_in(window, write_image(photo, sandbox->work_path(QStringLiteral("photo.png"))));
        const QStringList before = sandbox->temp_paths();
        QStringList status;
        watch_status(window, &status);
        QVERIFY(click(window, "enhance_btn"));
        QPointer<QProgressDialog> progress = window->findChild<QProgressDialog *>();
        QVERIFY(progress && progress->isVisible());
        if (!cancel) {
            QTRY_VERIFY_WITH_TIMEOUT(status.contains(QStringLiteral("处理完成!")), 300000);
            QStringList results = sandbox->temp_paths();
            for (const QString &path : before)
                results.removeOne(path);
            QCOMPARE(results.size(), 1);
            const QImage result(results.first());
            QCOMPARE(result.size(), QSize(800, 600));
            // The network's work, not a plain enlargement of the photo.
            const QImage plain
                = photo.scaled(800, 600, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            QVERIFY(enhance_test::compare(result.convertToFormat(QImage::Format_RGB32), plain).max
                > 20);
            QCOMPARE(driver->misses, QStringList());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(progress && progress->value() > 10, 300000);
        QTest::mouseClick(progress->findChild<QPushButton *>(), Qt::LeftButton);
        QTRY_VERIFY(status.contains(QStringLiteral("已取消处理")));
        // The engine stops at its next step, well before the other tiles.
        QTRY_COMPARE_WITH_TIMEOUT(running_jobs(window), 0, 10000);
        QVERIFY(!status.contains(QStringLiteral("处理完成!")));
        QVERIFY(button(window, "open_btn")->isEnabled());
        QCOMPARE(sandbox->temp_paths(), before);
        QCOMPARE(driver->misses, QStringList());
    }

    // A photo too large to enhance at the chosen scale is refused at once,
    // not after asking whether to spend an hour and a half on it.
    void too_large_is_refused_without_asking()
    {
        write_file(sandbox->work_path(QStringLiteral("config/image_settings.ini")),
            "增强引擎=CPU\n放大倍数=4×\n");
        QImage photo(3400, 3400, QImage::Format_RGB32);
        photo.fill(QColor(90, 120, 150));
        open_in(window, write_image(photo, sandbox->work_path(QStringLiteral("huge.png"))));
        driver->press_box(QStringLiteral("错误"));
        QVERIFY(click(window, "enhance_btn"));
        QTRY_VERIFY_WITH_TIMEOUT(driver->done(), 30000);
        QCOMPARE(driver->seen.filter(QStringLiteral("|")).size(), 1);
        QVERIFY2(driver->seen.last().startsWith(
                     QStringLiteral("错误|图片处理失败:\n图片增强失败: 图片太大，无法增强")),
            qPrintable(driver->seen.last()));
    }

    // A value that names no engine is said in the status bar, not taken as
    // 自动 without a word.
    void unknown_engine_setting_is_named()
    {
        write_file(
            sandbox->work_path(QStringLiteral("config/image_settings.ini")), "增强引擎=garbage\n");
        open_in(window,
            write_image(enhance_test::astronaut().copy(0, 0, 16, 16),
                sandbox->work_path(QStringLiteral("small.png"))));
        QStringList status;
        watch_status(window, &status);
        QVERIFY(click(window, "enhance_btn"));
        QTRY_VERIFY_WITH_TIMEOUT(status.contains(QStringLiteral("处理完成!")), 300000);
        const auto used = tessavo::last_engine_used();
        QVERIFY(used);
        QLabel *engine = nullptr;
        QTRY_VERIFY(engine = window->findChild<QLabel *>(QStringLiteral("engine_label")));
        QCOMPARE(engine->text(),
            QStringLiteral("未知的增强引擎设置：garbage，使用自动；增强引擎：")
                + tessavo::engine_label(*used));
    }

private:
    tessavo::PhotoIDTool *window = nullptr;
};

TESSAVO_GUI_TEST_MAIN(EnhanceWindowTest)
#include "tst_enhance_window.moc"
