/*
 * Checks two separate things: a small model goes through ONNX Runtime from session to output
 * values, and the directories looked up at run time are the ones the build named, with the
 * upscaler and its model files in them. Neither check opens a window, so the program runs without
 * a GUI application.
 */
#include "core/app/app_paths.h"

#include <QFileInfo>
#include <QTest>

#include <onnxruntime_cxx_api.h>

#include <array>

namespace tessavo {

// The ground the photo tool stands on: ONNX Runtime loads and runs a model,
// and the photo data directory holds the upscaler, found relative to the
// executable as an installation would have it.
class TestFoundation : public QObject
{
    Q_OBJECT

private slots:
    void onnx_runtime_runs_a_model()
    {
        Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "foundation");
        Ort::SessionOptions options;
        Ort::Session session(env, TESSAVO_IDENTITY_MODEL, options);
        Ort::AllocatorWithDefaultOptions allocator;
        // The returned name owns memory from the allocator and is freed at the end of this
        // statement, after QString has copied it.
        QCOMPARE(QString::fromStdString(session.GetInputNameAllocated(0, allocator).get()),
            QStringLiteral("x"));

        std::array<float, 3> input {1.5f, -2.0f, 0.25f};
        const std::array<int64_t, 2> shape {1, 3};
        auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        // The tensor borrows the storage of input instead of copying it, so the array must outlive
        // Run. The shape 1 x 3 has to match its three elements.
        Ort::Value tensor = Ort::Value::CreateTensor<float>(
            memory, input.data(), input.size(), shape.data(), shape.size());
        const char *input_names[] = {"x"};
        const char *output_names[] = {"y"};
        auto outputs
            = session.Run(Ort::RunOptions {nullptr}, input_names, &tensor, 1, output_names, 1);
        const float *y = outputs.front().GetTensorData<float>();
        // Each output is twice its input, so 1.5 gives 3.0; an output that merely echoed the input
        // would fail.
        QCOMPARE(y[0], 3.0f);
        QCOMPARE(y[1], -4.0f);
        QCOMPARE(y[2], 0.5f);
    }

    void upscaler_and_its_models_are_found()
    {
        const QString dir = photo_data_dir();
        // Canonical paths resolve links and dot segments, so two spellings of one directory
        // compare equal.
        QCOMPARE(QFileInfo(dir).canonicalFilePath(),
            QFileInfo(QStringLiteral(TESSAVO_BUILD_PAGE_DIR)).canonicalFilePath());
        // The program lives apart from the data, in lib/tessavo.
        const QString programs = private_program_dir();
        QCOMPARE(QFileInfo(programs).canonicalFilePath(),
            QFileInfo(QStringLiteral(TESSAVO_BUILD_PROGRAM_DIR)).canonicalFilePath());
        const QFileInfo upscaler(programs + QStringLiteral("/realesrgan-ncnn-vulkan"));
        QVERIFY(upscaler.isExecutable());
        for (const char *model : {"realesr-animevideov3-x4", "realesrgan-x4plus-anime",
                 "realesrgan-x4fast", "realesrgan-x4plus"}) {
            for (const char *ext : {".param", ".bin"}) {
                const QString file
                    = dir + QStringLiteral("/models/") + QLatin1String(model) + QLatin1String(ext);
                // QFileInfo gives size 0 for a missing file too, so one check covers both missing
                // and empty files.
                QVERIFY2(QFileInfo(file).size() > 0, qPrintable(file));
            }
        }
    }
};

} // namespace tessavo

QTEST_GUILESS_MAIN(tessavo::TestFoundation)
#include "tst_foundation.moc"
