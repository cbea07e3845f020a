// The choice between the in-process enhancement engine and the external
// upscaler, with stand-ins for vulkaninfo and the tool.

#include "engine_test_base.h"
#include "enhance_test_support.h"
#include "photo/enhance/enhance_engine.h"
#include "photo/enhance/image_enhancer.h"
#include "test_files.h"

#include <QFile>
#include <QImage>
#include <QTest>

#include <memory>

using namespace tessavo;

namespace {

const QByteArray cpu_only_summary = "Devices:\n========\nGPU0:\n\tapiVersion = 1.3.230\n"
                                    "\tdeviceType         = PHYSICAL_DEVICE_TYPE_CPU\n"
                                    "\tdeviceName         = llvmpipe (LLVM 15.0.6, 256 bits)\n";
const QByteArray gpu_summary = cpu_only_summary
    + "GPU1:\n\tdeviceType         = PHYSICAL_DEVICE_TYPE_DISCRETE_GPU\n"
      "\tdeviceName         = Some Radeon\n";

} // namespace

class TestEnhanceChoice : public enhance_test::EngineTestBase
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(enter()); }
    void cleanup() { leave(); }

    void summary_parsing_data()
    {
        QTest::addColumn<QByteArray>("summary");
        QTest::addColumn<bool>("hardware");
        QTest::newRow("llvmpipe only") << cpu_only_summary << false;
        QTest::newRow("llvmpipe and a discrete GPU") << gpu_summary << true;
        QTest::newRow("integrated GPU")
            << QByteArray("deviceType = PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU\n") << true;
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
        QTest::newRow("auto, vulkaninfo fails") << QByteArray() << QByteArray("exit 1") << "good"
                                                << "cpu";
        QTest::newRow("auto, GPU but no tool") << QByteArray() << gpu_summary << "missing"
                                               << "cpu";
        QTest::newRow("auto, tool cannot start") << QByteArray() << gpu_summary << "unstartable"
                                                 << "cpu";
        QTest::newRow("CPU despite a GPU") << QByteArray("CPU") << gpu_summary << "good"
                                           << "cpu";
        QTest::newRow("GPU on llvmpipe") << QByteArray("GPU") << cpu_only_summary << "good"
                                         << "tool";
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
        set_engine(setting);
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
        if (tool == QLatin1String("good"))
            write_file(program, "#!/bin/sh\n/bin/cp '" + made.toUtf8() + "' \"$4\"\n");
        else if (tool == QLatin1String("unstartable"))
            write_file(program, "#!/nonexistent/interpreter\n");
        if (tool != QLatin1String("missing"))
            QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const ScopedUpscalerProgram stand_in(program);

        const QString path
            = write_photo(QStringLiteral("p.png"), enhance_test::astronaut().copy(0, 0, 16, 16));
        UpscalerProcessSlot slot;
        QString result;
        QString failure;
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
            QCOMPARE(last_engine_used(),
                std::optional(outcome == QLatin1String("tool") ? EnhanceEngine::ExternalTool
                                                               : EnhanceEngine::InProcess));
            QFile::remove(result);
        } else {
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
        stubs.add_script(QStringLiteral("vulkaninfo"), "/bin/cat <<'EOF'\n" + vulkaninfo + "EOF");
        const QString program = cwd->file_path(QStringLiteral("upscaler"));
        if (tool_installed) {
            write_file(program, "#!/bin/sh\nexit 0\n");
            QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const ScopedUpscalerProgram stand_in(program);
        QCOMPARE(tessavo::engine_summary(), summary);
    }

    void setting_values_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("setting");
        QTest::newRow("absent") << QString() << int(EngineSetting::Auto);
        QTest::newRow("自动") << QStringLiteral("自动") << int(EngineSetting::Auto);
        QTest::newRow("GPU") << QStringLiteral("GPU") << int(EngineSetting::Gpu);
        QTest::newRow("cpu, lower case, spaces")
            << QStringLiteral(" cpu ") << int(EngineSetting::Cpu);
        QTest::newRow("unknown is automatic") << QStringLiteral("TPU") << int(EngineSetting::Auto);
    }

    void setting_values()
    {
        QFETCH(QString, value);
        QFETCH(int, setting);
        QCOMPARE(int(parse_engine_setting(value)), setting);
    }
};

QTEST_GUILESS_MAIN(TestEnhanceChoice)
#include "tst_enhance_choice.moc"
