// The choice between the in-process enhancement engine and the external
// upscaler, with stand-ins for vulkaninfo and the tool.

#include "engine_test_base.h"
#include "enhance_test_support.h"
#include "photo/enhance/cpu_enhancer.h"
#include "photo/enhance/enhance_engine.h"
#include "photo/enhance/image_enhancer.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace tessavo;

namespace {

// Runs the enhancer against shell scripts that play vulkaninfo and the upscaler, then tells from
// pixels, recorded arguments and last_engine_used() which engine did the work. A test first writes
// config/image_settings.ini and its scripts, then calls the enhancer, which reads them in that
// order of need: setting, device probe, tool. The working directory, the temporary directory and
// the remembered probe are shared state, renewed around each data row by init() and cleanup(). The
// parsing tests at either end call the parsers directly and start no process.
const QByteArray cpu_only_summary = "Devices:\n========\nGPU0:\n\tapiVersion = 1.3.230\n"
                                    "\tdeviceType         = PHYSICAL_DEVICE_TYPE_CPU\n"
                                    "\tdeviceName         = llvmpipe (LLVM 15.0.6, 256 bits)\n";
// The software device stays in front as GPU0, so a parser that judged by the first device alone
// would miss the hardware one behind it.
const QByteArray gpu_summary = cpu_only_summary
    + "GPU1:\n\tdeviceType         = PHYSICAL_DEVICE_TYPE_DISCRETE_GPU\n"
      "\tdeviceName         = Some Radeon\n";

} // namespace

// Qt Test pairs each slot with the one named the same plus _data: the latter fills a table and the
// former runs once per row. init() and cleanup() surround every row, so no row sees the settings,
// scripts or pictures of the one before.
class TestEnhanceChoice : public enhance_test::EngineTestBase
{
    Q_OBJECT

private slots:
    // A failure here keeps the test body from running. That matters because the settings are
    // written to a relative path, which would otherwise land in whatever directory the test was
    // started from.
    void init() { QVERIFY(enter()); }
    void cleanup() { leave(); }

    void summary_parsing_data()
    {
        QTest::addColumn<QByteArray>("summary");
        QTest::addColumn<bool>("hardware");
        QTest::newRow("llvmpipe only") << cpu_only_summary << false;
        QTest::newRow("llvmpipe and a discrete GPU") << gpu_summary << true;
        // This row has one space before the equals sign where the summaries above pad with more,
        // so the parser may not depend on the column width.
        QTest::newRow("integrated GPU")
            << QByteArray("deviceType = PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU\n") << true;
        // Only known GPU kinds count as hardware; a device of kind OTHER leaves the answer false,
        // just like a list with no device.
        QTest::newRow("other kind")
            << QByteArray("deviceType = PHYSICAL_DEVICE_TYPE_OTHER\n") << false;
        QTest::newRow("no devices") << QByteArray("ERROR: no Vulkan devices\n") << false;
    }

    void summary_parsing()
    {
        QFETCH(QByteArray, summary);
        QFETCH(bool, hardware);
        QCOMPARE(summary_lists_hardware_device(QString::fromUtf8(summary)), hardware);
    }

    // The whole road of a single job: the setting, vulkaninfo and the tool
    // decide which engine runs, and a tool that cannot start hands over to
    // the in-process engine unless the setting insists on it.
    void engine_choice_data()
    {
        QTest::addColumn<QByteArray>("setting"); // null: no such line
        QTest::addColumn<QByteArray>("vulkaninfo"); // null: not installed
        QTest::addColumn<QString>("tool"); // "good", "missing", "unstartable"
        QTest::addColumn<QString>("outcome"); // "tool", "cpu" or an error's start
        QTest::newRow("auto, llvmpipe only") << QByteArray() << cpu_only_summary << "good"
                                             << "cpu";
        QTest::newRow("auto, hardware GPU") << QByteArray() << gpu_summary << "good"
                                            << "tool";
        QTest::newRow("自动 spelled out") << QByteArray("自动") << gpu_summary << "good"
                                          << "tool";
        QTest::newRow("auto, no vulkaninfo") << QByteArray() << QByteArray() << "good"
                                             << "cpu";
        // A value starting with "exit" becomes the script's body instead of its output, so
        // vulkaninfo is found and started but reports failure. The row above covers the case where
        // it is not there to start.
        QTest::newRow("auto, vulkaninfo fails") << QByteArray() << QByteArray("exit 1") << "good"
                                                << "cpu";
        QTest::newRow("auto, GPU but no tool") << QByteArray() << gpu_summary << "missing"
                                               << "cpu";
        // Here the probe favours the tool and the file exists, so the choice falls on it first and
        // the in-process engine takes over only once the start has failed.
        QTest::newRow("auto, tool cannot start") << QByteArray() << gpu_summary << "unstartable"
                                                 << "cpu";
        QTest::newRow("CPU despite a GPU") << QByteArray("CPU") << gpu_summary << "good"
                                           << "cpu";
        // The explicit setting outranks the probe: with only a software device listed, the tool
        // still runs.
        QTest::newRow("GPU on llvmpipe") << QByteArray("GPU") << cpu_only_summary << "good"
                                         << "tool";
        // The outcome is only the beginning of the message, since the reason for the failed start
        // follows the colon.
        QTest::newRow("GPU insists, tool cannot start")
            << QByteArray("GPU") << gpu_summary << "unstartable"
            << "图片增强失败: 无法启动 realesrgan-ncnn-vulkan: ";
    }

    void engine_choice()
    {
        QFETCH(QByteArray, setting);
        QFETCH(QByteArray, vulkaninfo);
        QFETCH(QString, tool);
        QFETCH(QString, outcome);
        // A null setting still produces a settings file, holding only an unrelated line. The
        // automatic rows therefore test a missing key, not a missing file.
        set_engine(setting);
        // The scripts written below call /bin/cat and /bin/cp by full path, so they work whatever
        // the search path holds.
        PathStubs stubs(cwd->file_path(QStringLiteral("bin")));
        stubs.hide_system_programs();
        if (vulkaninfo.startsWith("exit"))
            stubs.add_script(QStringLiteral("vulkaninfo"), vulkaninfo);
        else if (!vulkaninfo.isNull())
            stubs.add_script(
                QStringLiteral("vulkaninfo"), "/bin/cat <<'EOF'\n" + vulkaninfo + "EOF");
        // The stand-in tool copies a known picture to its -o path.
        const QString made = write_stand_in_result();
        const QString program = cwd->file_path(QStringLiteral("upscaler"));
        // The tool's second argument is the input and its fourth the output path, hence $4. The
        // unstartable variant is an executable file whose interpreter does not exist: looking for
        // the program succeeds, but executing it fails. For "missing" nothing is written at all.
        if (tool == QLatin1String("good"))
            write_file(program, "#!/bin/sh\n/bin/cp '" + made.toUtf8() + "' \"$4\"\n");
        else if (tool == QLatin1String("unstartable"))
            write_file(program, "#!/nonexistent/interpreter\n");
        if (tool != QLatin1String("missing"))
            QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const ScopedUpscalerProgram stand_in(program);

        // A 16 x 16 crop enlarged 4x gives 64 x 64, the size of the magenta picture too, so one
        // size check serves both engines. It also keeps the real network run short.
        const QString path
            = write_photo(QStringLiteral("p.png"), enhance_test::astronaut().copy(0, 0, 16, 16));
        UpscalerProcessSlot slot;
        QString result;
        QString failure;
        // The error is kept as text so that both branches below can examine it: success rows need
        // it empty, the error row needs its beginning.
        try {
            result = ImageEnhancer::enhance(path, slot, [](int) {});
        } catch (const PhotoError &e) {
            failure = e.text();
        }
        if (outcome == QLatin1String("tool") || outcome == QLatin1String("cpu")) {
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            const QImage image(result);
            QCOMPARE(image.size(), QSize(64, 64));
            // The stand-in's picture is flat magenta; the engine's is the photo.
            const bool from_tool = image.pixel(30, 30) == qRgb(255, 0, 255);
            QCOMPARE(from_tool, outcome == QLatin1String("tool"));
            // In the fallback row this must name the in-process engine, although the tool was
            // tried first. An empty optional, meaning no engine recorded, matches neither value.
            QCOMPARE(last_engine_used(),
                std::optional(outcome == QLatin1String("tool") ? EnhanceEngine::ExternalTool
                                                               : EnhanceEngine::InProcess));
            // The result file is left to the caller, so it is deleted before the last check.
            // Whatever the temporary directory still holds after that was left behind by the run.
            QFile::remove(result);
        } else {
            // This also fails when nothing was thrown, because an empty text does not start with
            // the expected message.
            QVERIFY2(failure.startsWith(outcome), qPrintable(failure));
        }
        QCOMPARE(temp->entries(), QStringList());
    }

    // The about page's line: the engine the next enhancement will take and why.
    void engine_summary_data()
    {
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<QByteArray>("vulkaninfo");
        QTest::addColumn<bool>("tool_installed");
        QTest::addColumn<QString>("summary");
        // The labels come from engine_label(), so rewording one does not break these rows; only
        // the reasons are spelled out.
        const QString cpu = engine_label(EnhanceEngine::InProcess) + QStringLiteral("：");
        const QString gpu = engine_label(EnhanceEngine::ExternalTool) + QStringLiteral("：");
        QTest::newRow("llvmpipe only") << QByteArray() << cpu_only_summary << true
                                       << cpu + QStringLiteral("本机没有硬件 Vulkan 设备");
        QTest::newRow("hardware GPU") << QByteArray() << gpu_summary << true
                                      << gpu + QStringLiteral("本机有硬件 Vulkan 设备");
        QTest::newRow("hardware GPU, no tool")
            << QByteArray() << gpu_summary << false
            << cpu + QStringLiteral("找不到可运行的 realesrgan-ncnn-vulkan");
        QTest::newRow("set to CPU")
            << QByteArray("CPU") << gpu_summary << true
            << cpu + QStringLiteral("由 config/image_settings.ini 的“增强引擎=CPU”指定");
        // With the engine forced, the line names the tool even though the only device is software
        // and no program is installed. The summary reports the setting and does not check whether
        // the tool could run.
        QTest::newRow("set to GPU")
            << QByteArray("GPU") << cpu_only_summary << false
            << gpu + QStringLiteral("由 config/image_settings.ini 的“增强引擎=GPU”指定");
    }

    void engine_summary()
    {
        QFETCH(QByteArray, setting);
        QFETCH(QByteArray, vulkaninfo);
        QFETCH(bool, tool_installed);
        QFETCH(QString, summary);
        set_engine(setting);
        PathStubs stubs(cwd->file_path(QStringLiteral("bin")));
        stubs.hide_system_programs();
        // The quoted EOF stops the shell from expanding anything in the text. The closing EOF must
        // stand at the start of a line, so each summary has to end with a newline.
        stubs.add_script(QStringLiteral("vulkaninfo"), "/bin/cat <<'EOF'\n" + vulkaninfo + "EOF");
        const QString program = cwd->file_path(QStringLiteral("upscaler"));
        // Being present and executable is enough for the summary, so this script produces no
        // picture.
        if (tool_installed) {
            write_file(program, "#!/bin/sh\nexit 0\n");
            QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const ScopedUpscalerProgram stand_in(program);
        // The namespace is needed: inside this class the bare name means the test slot itself.
        QCOMPARE(tessavo::engine_summary(), summary);
    }

    // The 增强模型 line picks the network of both jobs; the external tool is
    // handed its name.
    void tool_is_given_the_chosen_model_data()
    {
        QTest::addColumn<QByteArray>("value"); // null: no such line
        QTest::addColumn<QString>("single");
        QTest::addColumn<QString>("batch");
        QTest::newRow("absent") << QByteArray() << photo_fast_model << photo_fast_model;
        QTest::newRow("照片（精细）")
            << QByteArray("照片（精细）") << photo_fine_model << photo_fine_model;
        // This is the one row whose single and batch networks differ, so it alone would catch the
        // two jobs being swapped.
        QTest::newRow("动漫") << QByteArray("动漫") << anime_single_image_model
                              << anime_batch_model;
        QTest::newRow("unknown") << QByteArray("超清") << photo_fast_model << photo_fast_model;
    }

    void tool_is_given_the_chosen_model()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, single);
        QFETCH(QString, batch);
        QDir().mkpath(QStringLiteral("config"));
        // Forcing the GPU engine sends the job to the tool without a vulkaninfo script.
        write_file(QStringLiteral("config/image_settings.ini"),
            "增强引擎=GPU\n" + (value.isNull() ? QByteArray() : "增强模型=" + value + "\n"));
        // The stand-in notes its arguments and copies a known picture to its -o path.
        const QString made = write_stand_in_result();
        const QString noted = cwd->file_path(QStringLiteral("arguments.txt"));
        const QString program = cwd->file_path(QStringLiteral("upscaler"));
        // One argument goes on each line, and a single > replaces the file, so it describes the
        // latest run only.
        write_file(program,
            "#!/bin/sh\nprintf '%s\\n' \"$@\" >'" + noted.toUtf8() + "'\n/bin/cp '" + made.toUtf8()
                + "' \"$4\"\n");
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const ScopedUpscalerProgram stand_in(program);
        // Takes the line after "-n" as the model name. Without that option the result is an empty
        // string, which matches no expected name and fails the comparison.
        const auto model_given = [&] {
            const QStringList arguments = QString::fromUtf8(read_file(noted)).split(u'\n');
            const qsizetype at = arguments.indexOf(QStringLiteral("-n"));
            return at >= 0 ? arguments.value(at + 1) : QString();
        };

        const QString path
            = write_photo(QStringLiteral("p.png"), enhance_test::astronaut().copy(0, 0, 16, 16));
        UpscalerProcessSlot slot;
        QFile::remove(ImageEnhancer::enhance(path, slot, [](int) {}));
        QCOMPARE(model_given(), single);
        // Deleting the notes proves the first run wrote them and keeps the batch check from
        // passing on stale ones: if the batch step did not start the tool, there would be nothing
        // to read.
        QVERIFY(QFile::remove(noted));
        QVERIFY(!ImageEnhancer::enhance_batch_step(path, slot).isNull());
        QCOMPARE(model_given(), batch);
    }

    // A real run of the in-process engine: its result is the chosen
    // network's, and the networks' results tell apart (by far more than
    // rounding: 16 to 18 levels on this crop).
    void in_process_engine_runs_the_chosen_model_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("model");
        QTest::newRow("absent") << QByteArray() << photo_fast_model;
        QTest::newRow("照片（精细）") << QByteArray("照片（精细）") << photo_fine_model;
        QTest::newRow("动漫") << QByteArray("动漫") << anime_single_image_model;
    }

    void in_process_engine_runs_the_chosen_model()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, model);
        QDir().mkpath(QStringLiteral("config"));
        write_file(QStringLiteral("config/image_settings.ini"),
            "增强引擎=CPU\n" + (value.isNull() ? QByteArray() : "增强模型=" + value + "\n"));
        // Each row runs a network four times, once through enhance() and three times directly, so
        // the crop is only 12 x 12.
        const QImage photo = enhance_test::astronaut().copy(190, 110, 12, 12);
        const QString path = write_photo(QStringLiteral("p.png"), photo);
        UpscalerProcessSlot slot;
        const QString result = ImageEnhancer::enhance(path, slot, [](int) {});
        const QImage ours = QImage(result).convertToFormat(QImage::Format_RGB32);
        QFile::remove(result);
        QCOMPARE(last_engine_used(), std::optional(EnhanceEngine::InProcess));
        // The result is held against all three networks. Its own must match exactly, which also
        // proves the size, since compare() reports 255 for images of different sizes. The others
        // must differ by more than 6 levels in at least one channel.
        for (const QString &other :
            {photo_fast_model, photo_fine_model, anime_single_image_model}) {
            const QImage theirs = CpuEnhancer::upscale(photo, other, nullptr, {})
                                      .convertToFormat(QImage::Format_RGB32);
            const enhance_test::Difference d = enhance_test::compare(ours, theirs);
            if (other == model)
                QCOMPARE(d.max, 0);
            else
                QVERIFY2(
                    d.max > 6, qPrintable(other + QStringLiteral(": ") + QString::number(d.max)));
        }
    }

    // The tool always enlarges 4x: its result is reduced to the chosen scale
    // as the in-process engine reduces a tile, for both jobs.
    void tool_result_is_reduced_to_the_scale_data()
    {
        QTest::addColumn<QByteArray>("value"); // null: no such line
        QTest::addColumn<QSize>("photo");
        QTest::addColumn<int>("scale");
        // With no scale line, a photo this small keeps the full 4x, so the tool's picture must
        // come through unchanged.
        QTest::newRow("absent, thumbnail") << QByteArray() << QSize(16, 16) << 4;
        QTest::newRow("2×") << QByteArray("2×") << QSize(16, 16) << 2;
        QTest::newRow("1×") << QByteArray("1×") << QSize(16, 16) << 1;
    }

    void tool_result_is_reduced_to_the_scale()
    {
        QFETCH(QByteArray, value);
        QFETCH(QSize, photo);
        QFETCH(int, scale);
        set_image_settings(
            "增强引擎=GPU\n" + (value.isNull() ? QByteArray() : "放大倍数=" + value + "\n"));
        // The stand-in "enlarges" to a real 64 x 64 picture, whatever it is given.
        const QImage made = enhance_test::astronaut().copy(200, 100, 64, 64);
        const QString made_path = write_photo(QStringLiteral("made.png"), made);
        const QString program = cwd->file_path(QStringLiteral("upscaler"));
        write_file(program, "#!/bin/sh\n/bin/cp '" + made_path.toUtf8() + "' \"$4\"\n");
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const ScopedUpscalerProgram stand_in(program);
        // The flat input looks nothing like the tool's picture, so a match with the expected image
        // cannot come from enlarging the input.
        QImage input(photo, QImage::Format_RGB32);
        input.fill(Qt::darkCyan);
        const QString path = write_photo(QStringLiteral("p.png"), input);
        // Scale 4 gives blocks of one pixel, scale 2 gives 2 x 2 and a 32 x 32 image, scale 1
        // gives 4 x 4 and 16 x 16. Halves round up: a 2 x 2 block summing to 10 becomes (10 + 2) /
        // 4 = 3.
        const QImage expected = enhance_test::mean_of_blocks(made, 4 / scale);

        UpscalerProcessSlot slot;
        const QString result = ImageEnhancer::enhance(path, slot, [](int) {});
        const QImage single = QImage(result).convertToFormat(QImage::Format_RGB32);
        QFile::remove(result);
        QCOMPARE(last_engine_used(), std::optional(EnhanceEngine::ExternalTool));
        QCOMPARE(enhance_test::compare(single, expected).max, 0);
        // The batch step returns the image itself, not a path, so there is no result file to
        // remove.
        const QImage batch = ImageEnhancer::enhance_batch_step(path, slot);
        QCOMPARE(enhance_test::compare(batch, expected).max, 0);
        QCOMPARE(temp->entries(), QStringList());
    }

    // A photo whose 4x result the tool would hold whole (past 32 MP) goes to
    // it in bands of rows, each with rows of context cut away again. The
    // stand-in enlarges by repeating pixels, so the reduced bands put
    // together must give back exactly the photo repeated at the scale.
    void large_photo_goes_to_the_tool_in_bands_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("scale");
        QTest::newRow("2×") << QByteArray("2×") << 2;
        QTest::newRow("1×") << QByteArray("1×") << 1;
    }

    void large_photo_goes_to_the_tool_in_bands()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, scale);
        set_image_settings("增强引擎=GPU\n放大倍数=" + value + "\n");
        const QString runs = cwd->file_path(QStringLiteral("runs.txt"));
        const QString program = cwd->file_path(QStringLiteral("upscaler"));
        // Each call appends its input path as one line, so the line count is the number of bands.
        // With exec, ffmpeg replaces the shell and its exit status is the one the caller sees.
        write_file(program,
            "#!/bin/sh\necho \"$2\" >>'" + runs.toUtf8()
                + "'\nexec ffmpeg -v error -y -i \"$2\" -vf scale=iw*4:ih*4:flags=neighbor "
                  "\"$4\"\n");
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const ScopedUpscalerProgram stand_in(program);
        // 1800 x 1201: 4x is 34.6 MP, so two bands, the second one row longer.
        const QImage photo = enhance_test::astronaut().scaled(1800, 1201);
        const QString path = write_photo(QStringLiteral("p.png"), photo);

        UpscalerProcessSlot slot;
        QList<int> seen;
        const QString result = ImageEnhancer::enhance(path, slot, [&](int p) { seen << p; });
        const QImage ours = QImage(result).convertToFormat(QImage::Format_RGB32);
        QFile::remove(result);
        QCOMPARE(read_file(runs).count('\n'), 2);
        QCOMPARE(ours.size(), photo.size() * scale);
        // scaled() without a mode takes the nearest pixel, which at a whole factor repeats each
        // one. The tool's 4x repeats average back to the same values, so even one context row too
        // many or too few at the seam would show up as a difference.
        const QImage expected = photo.scaled(photo.size() * scale);
        QCOMPARE(enhance_test::compare(ours, expected).max, 0);
        // Progress goes through both bands, never back.
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        // is_sorted() accepts equal neighbours, so a repeated value is fine; these two checks pin
        // the ends of the range.
        QCOMPARE(seen.front(), 10);
        QCOMPARE(seen.back(), 100);
        QCOMPARE(temp->entries(), QStringList());
    }

    void setting_values_data()
    {
        QTest::addColumn<QString>("value");
        // The enum travels as an int, so a failed comparison prints plain numbers.
        QTest::addColumn<int>("setting");
        QTest::newRow("absent") << QString() << int(EngineSetting::Auto);
        QTest::newRow("自动") << QStringLiteral("自动") << int(EngineSetting::Auto);
        QTest::newRow("GPU") << QStringLiteral("GPU") << int(EngineSetting::Gpu);
        // Surrounding spaces and letter case do not matter in the settings file.
        QTest::newRow("cpu, lower case, spaces")
            << QStringLiteral(" cpu ") << int(EngineSetting::Cpu);
        // A mistyped value falls back to automatic instead of failing the job.
        QTest::newRow("unknown is automatic") << QStringLiteral("TPU") << int(EngineSetting::Auto);
    }

    void setting_values()
    {
        QFETCH(QString, value);
        QFETCH(int, setting);
        QCOMPARE(int(parse_engine_setting(value)), setting);
    }
};

// The guiless main creates a core application only, so the tests run without a display; QImage
// works without one. The moc include must follow the class because Q_OBJECT is used in a source
// file.
QTEST_GUILESS_MAIN(TestEnhanceChoice)
#include "tst_enhance_choice.moc"
