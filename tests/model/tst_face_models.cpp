// Runs the converted face models through ONNX Runtime and holds every output
// against the independent NumPy interpreter of the .tflite networks; models
// converted with a planted mistake must be rejected.

#include <QFile>
#include <QString>
#include <QTest>
#include <QtEndian>

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

namespace tessavo {

namespace {

// Outputs are box offsets in pixels (up to ~200) and logits: float32 error
// grows with their size, so each output is allowed this fraction of its
// largest magnitude (at least this much absolute).
constexpr double tolerance = 1e-4;

// Reads a file of raw little-endian floats. A file that can't be opened gives an empty vector,
// which the callers notice by comparing sizes. Bytes beyond a multiple of four are dropped, so 10
// bytes give two values.
std::vector<float> read_floats(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    std::vector<float> values(size_t(bytes.size()) / sizeof(float));
    qFromLittleEndian<float>(bytes.constData(), qsizetype(values.size()), values.data());
    return values;
}

// The models under test come from the build's page folder, the ones with planted mistakes from the
// test data.
QString page_model(const QString &name)
{
    return QStringLiteral(TESSAVO_BUILD_PAGE_DIR "/%1.onnx").arg(name);
}

// For example, "face_landmark" and "flipped_padding" give face_landmark_flipped_padding.onnx.
QString variant_model(const QString &name, const QString &mistake)
{
    return QStringLiteral(TESSAVO_FACE_DATA_DIR "/%1_%2.onnx").arg(name, mistake);
}

struct Agreement
{
    // Empty when the comparison could be made. Otherwise the figure below means nothing, so look
    // at this first.
    QString failure;
    // Up to 1 is within the tolerance; 2 means twice the allowed error.
    double worst = 0; // largest |onnx - reference| / allowed over all outputs
};

} // namespace

/** The shipped face models against the reference interpreter's outputs. */
class TestFaceModels : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void meets_contract_data();
    void meets_contract();
    void agrees_with_reference_data();
    void agrees_with_reference();
    void planted_mistake_is_caught_data();
    void planted_mistake_is_caught();

private:
    Agreement measure(const QString &model_path, const QString &name, const QString &input);
    // Shared by the sessions of all tests, and has to outlive each of them.
    std::unique_ptr<Ort::Env> env;
};

void TestFaceModels::initTestCase()
{
    // Created here and not in a test, since each of the tests opens a session with it.
    env = std::make_unique<Ort::Env>(ORT_LOGGING_LEVEL_WARNING, "tst_face_models");
}

// Runs the model on one stored input and compares each output with the stored reference values.
// The folder comes from the name and not from the model path, so a faulty variant is measured
// against the reference of the correct network.
Agreement TestFaceModels::measure(
    const QString &model_path, const QString &name, const QString &input_name)
{
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(1);
    Ort::Session session(*env, QFile::encodeName(model_path).constData(), options);
    const QString dir = QStringLiteral(TESSAVO_FACE_DATA_DIR "/") + name;
    std::vector<float> input = read_floats(dir + QStringLiteral("/input_%1.f32").arg(input_name));
    const auto in_shape = session.GetInputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape();
    // The start value is an int64_t because it sets the type of the product. A shape of 1 x 3 x
    // 128 x 128 gives 49152 values.
    const auto in_count
        = std::accumulate(in_shape.begin(), in_shape.end(), int64_t(1), std::multiplies<>());
    // A missing file reads as empty and ends up here as well, before the buffer is handed to the
    // runtime.
    if (int64_t(input.size()) != in_count)
        return {QStringLiteral("input_%1 missing or of the wrong size").arg(input_name)};

    Ort::AllocatorWithDefaultOptions allocator;
    const auto in_name = session.GetInputNameAllocated(0, allocator);
    // These own the name strings, and the plain pointers beside them only borrow. Growing the
    // vector moves the owners but not the characters, so the pointers stay valid.
    std::vector<Ort::AllocatedStringPtr> out_names;
    std::vector<const char *> out_ptrs;
    for (size_t i = 0; i < session.GetOutputCount(); ++i) {
        out_names.push_back(session.GetOutputNameAllocated(i, allocator));
        out_ptrs.push_back(out_names.back().get());
    }
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    // The tensor uses the vector's memory without copying it, so the input has to stay alive and
    // unchanged until the run is over.
    const Ort::Value tensor = Ort::Value::CreateTensor<float>(
        memory, input.data(), input.size(), in_shape.data(), in_shape.size());
    const char *in_ptr = in_name.get();
    const auto outputs = session.Run(
        Ort::RunOptions {nullptr}, &in_ptr, &tensor, 1, out_ptrs.data(), out_ptrs.size());

    Agreement a;
    for (size_t k = 0; k < outputs.size(); ++k) {
        // Output 0 on the input "random" is compared with output0_random.f32 in the model's
        // folder.
        const auto expected
            = read_floats(dir + QStringLiteral("/output%1_%2.f32").arg(k).arg(input_name));
        const size_t count = outputs[k].GetTensorTypeAndShapeInfo().GetElementCount();
        // Returns with the worst ratio still at 0, which would look like perfect agreement; this
        // is why callers check the failure text before the number.
        if (expected.empty() || expected.size() != count)
            return {QStringLiteral("output %1 has %2 values, the reference %3")
                        .arg(k)
                        .arg(count)
                        .arg(expected.size())};
        const float *actual = outputs[k].GetTensorData<float>();
        // The scale starts at 1, so an output with small values is still allowed an absolute error
        // of 1e-4.
        double scale = 1, max_abs = 0;
        for (size_t i = 0; i < count; ++i) {
            const double diff = std::abs(double(actual[i]) - double(expected[i]));
            // std::max would silently pass over a NaN difference, so a non-finite one is turned
            // into infinity, which later elements can't lower again.
            max_abs = std::isfinite(diff) ? std::max(max_abs, diff) : HUGE_VAL;
            scale = std::max(scale, std::abs(double(expected[i])));
        }
        qInfo("%s output %zu: max |onnx - reference| = %.3g", qPrintable(input_name), k, max_abs);
        // If the largest reference value is 200, the allowed error is 0.02, and a difference of
        // 0.01 counts as 0.5. The worst output decides for the whole model.
        a.worst = std::max(a.worst, max_abs / (tolerance * scale));
    }
    return a;
}

void TestFaceModels::meets_contract_data()
{
    // The shapes are exact, batch dimension included, and the outputs are listed in the model's
    // own order, since they are compared by index.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QList<qint64>>("input");
    QTest::addColumn<QList<QList<qint64>>>("outputs");
    QTest::newRow("short range") << QStringLiteral("face_detection_short_range")
                                 << QList<qint64> {1, 3, 128, 128}
                                 << QList<QList<qint64>> {{1, 896, 16}, {1, 896, 1}};
    QTest::newRow("full range") << QStringLiteral("face_detection_full_range")
                                << QList<qint64> {1, 3, 192, 192}
                                << QList<QList<qint64>> {{1, 2304, 16}, {1, 2304, 1}};
    QTest::newRow("landmarks") << QStringLiteral("face_landmark") << QList<qint64> {1, 3, 192, 192}
                               << QList<QList<qint64>> {{1, 1, 1, 1404}, {1, 1, 1, 1}};
}

void TestFaceModels::meets_contract()
{
    QFETCH(QString, name);
    QFETCH(QList<qint64>, input);
    QFETCH(QList<QList<qint64>>, outputs);
    // Opening the session is itself part of the test: ONNX Runtime throws if the file is missing
    // or can't be loaded.
    Ort::Session session(
        *env, QFile::encodeName(page_model(name)).constData(), Ort::SessionOptions {});
    // Turns the runtime's shape into the list type of the test columns, so that QCOMPARE can
    // compare the two.
    const auto to_list
        = [](const std::vector<int64_t> &v) { return QList<qint64>(v.begin(), v.end()); };
    QCOMPARE(session.GetInputCount(), size_t(1));
    QCOMPARE(to_list(session.GetInputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape()), input);
    // Checked before the loop, which uses the expected count to index the model's outputs.
    QCOMPARE(session.GetOutputCount(), size_t(outputs.size()));
    for (qsizetype k = 0; k < outputs.size(); ++k)
        QCOMPARE(
            to_list(session.GetOutputTypeInfo(size_t(k)).GetTensorTypeAndShapeInfo().GetShape()),
            outputs[k]);
}

void TestFaceModels::agrees_with_reference_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("input");
    // Three models with three inputs each give nine rows; each pair needs its input and output
    // files in the model's data folder.
    for (const char *model :
        {"face_detection_short_range", "face_detection_full_range", "face_landmark"}) {
        for (const char *input : {"random", "grey", "astronaut"})
            QTest::addRow("%s %s", model, input)
                << QString::fromLatin1(model) << QString::fromLatin1(input);
    }
}

void TestFaceModels::agrees_with_reference()
{
    QFETCH(QString, name);
    QFETCH(QString, input);
    const Agreement a = measure(page_model(name), name, input);
    QVERIFY2(a.failure.isEmpty(), qPrintable(a.failure));
    QVERIFY2(a.worst <= 1, qPrintable(QStringLiteral("%1 × the allowed error").arg(a.worst)));
}

void TestFaceModels::planted_mistake_is_caught_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("mistake");
    QTest::addColumn<QString>("input");
    // The landmark model has no "reshape_nchw" variant. That makes eight faulty models, and with
    // three inputs each, 24 rows.
    const std::vector<std::pair<const char *, std::vector<const char *>>> rows {
        {"face_detection_short_range", {"flipped_padding", "pad_channels_first", "reshape_nchw"}},
        {"face_detection_full_range", {"flipped_padding", "pad_channels_first", "reshape_nchw"}},
        {"face_landmark", {"flipped_padding", "pad_channels_first"}},
    };
    for (const auto &[model, mistakes] : rows) {
        for (const char *mistake : mistakes) {
            for (const char *input : {"random", "grey", "astronaut"})
                QTest::addRow("%s %s %s", model, mistake, input) << QString::fromLatin1(
                    model) << QString::fromLatin1(mistake) << QString::fromLatin1(input);
        }
    }
}

// Each mistake still gives outputs of the right shape and a believable range;
// the comparison must reject it on every input.
void TestFaceModels::planted_mistake_is_caught()
{
    QFETCH(QString, name);
    QFETCH(QString, mistake);
    QFETCH(QString, input);
    // The model is the faulty variant, but the name, and with it the reference, is that of the
    // correct one.
    const Agreement a = measure(variant_model(name, mistake), name, input);
    // A missing reference or a wrong size must not pass as a mistake that was caught; the
    // rejection has to come from the values.
    QVERIFY2(a.failure.isEmpty(), qPrintable(a.failure));
    QVERIFY2(a.worst > 1, qPrintable(QString::number(a.worst)));
}

} // namespace tessavo

QTEST_GUILESS_MAIN(tessavo::TestFaceModels)
#include "tst_face_models.moc"
