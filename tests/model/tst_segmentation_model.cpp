// Runs the converted segmentation model through ONNX Runtime and holds its
// results against those of the independent NumPy interpreter of the .tflite.

#include <QFile>
#include <QString>
#include <QTest>
#include <QtEndian>

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace tessavo {

namespace {

// The network takes one 320 x 320 picture in three colour planes and gives one plane back, so the
// input holds 307200 floats and the output 102400. The side is an int64_t because ONNX Runtime
// describes shapes in that type.
constexpr int64_t side = 320;
constexpr qsizetype input_count = 3 * side * side;
constexpr qsizetype output_count = side * side;
// Scores must agree within this. Inputs without a person give scores of
// 1e-10 and below, which agree with anything, so the logits (taken before the
// network's closing sigmoid) are compared too, within this fraction of their
// largest magnitude: float32 error grows with the size of the activations.
constexpr double tolerance = 1e-4;

// Gives an empty vector both when the file cannot be opened and when its size is not exactly count
// floats; for an input that means 1228800 bytes. Both counts used here are above zero, so an empty
// result can only mean failure.
std::vector<float> read_floats(const QString &path, qsizetype count)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    if (bytes.size() != count * qsizetype(sizeof(float)))
        return {};
    std::vector<float> values(static_cast<size_t>(count));
    // The files are little-endian on disk; this converts the whole block to the host's byte order
    // and needs no alignment of the source bytes.
    qFromLittleEndian<float>(bytes.constData(), count, values.data());
    return values;
}

QString reference_file(const QString &kind, const QString &name)
{
    return QStringLiteral(TESSAVO_MODEL_REFERENCE_DIR "/%1_%2.f32").arg(kind, name);
}

// Check failure before holds(): a result that carries only a failure text has both numbers at 0,
// and 0 <= 0 holds.
struct Agreement
{
    QString failure; // the run itself went wrong
    double max_abs = 0;
    double allowed = 0;
    bool holds() const { return max_abs <= allowed; }
};

// Walks the length of expected, so actual must be at least as long; measure() passes output_count
// values on both sides.
Agreement compare(
    const std::vector<float> &actual, const std::vector<float> &expected, bool relative)
{
    Agreement a;
    // Starting at 1 keeps the relative allowance from falling below the absolute one. A largest
    // logit of 20 allows 0.002, while a largest logit of 0.5 still allows 0.0001.
    double scale = 1;
    for (size_t i = 0; i < expected.size(); ++i) {
        const double diff = std::abs(double(actual[i]) - double(expected[i]));
        // std::max(max_abs, NaN) would keep max_abs and hide the NaN, hence the infinity, which
        // later finite differences cannot lower again.
        a.max_abs = std::isfinite(diff) ? std::max(a.max_abs, diff) : HUGE_VAL; // NaN must not pass
        scale = std::max(scale, std::abs(double(expected[i])));
    }
    a.allowed = relative ? tolerance * scale : tolerance;
    return a;
}

} // namespace

/** Holds the shipped u2netp.onnx, run by ONNX Runtime, against the reference interpreter. */
class TestSegmentationModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void meets_model_contract();
    void agrees_with_reference_data();
    void agrees_with_reference();
    void planted_padding_mistake_is_caught_data();
    void planted_padding_mistake_is_caught();

private:
    std::unique_ptr<Ort::Session> open(const QString &path);
    Agreement measure(const QString &model_path, const QString &kind, const QString &name);

    // Must outlive every session made from it. Sessions are locals of the test functions, so they
    // are gone before this member is destroyed.
    std::unique_ptr<Ort::Env> env;
};

void TestSegmentationModel::initTestCase()
{
    // Qt Test calls this once before the first test function, so open() can dereference env
    // without a check.
    env = std::make_unique<Ort::Env>(ORT_LOGGING_LEVEL_WARNING, "tst_segmentation_model");
}

// A model that cannot be loaded makes the Ort::Session constructor throw, so callers never get a
// null pointer.
std::unique_ptr<Ort::Session> TestSegmentationModel::open(const QString &path)
{
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(1);
    return std::make_unique<Ort::Session>(*env, path.toLocal8Bit().constData(), options);
}

// Runs the model on input_<name> and compares its first output with <kind>_<name>.
Agreement TestSegmentationModel::measure(
    const QString &model_path, const QString &kind, const QString &name)
{
    auto input = read_floats(reference_file(QStringLiteral("input"), name), input_count);
    const auto expected = read_floats(reference_file(kind, name), output_count);
    // Without this check an empty expected would make compare() loop over nothing and report
    // perfect agreement.
    if (input.empty() || expected.empty())
        return {QStringLiteral("reference data for %1 missing or truncated").arg(name)};

    const auto session = open(model_path);
    Ort::AllocatorWithDefaultOptions allocator;
    // The names are owned by these smart pointers. The arrays passed to Run() only borrow them, so
    // both must stay alive until it returns.
    const auto input_name = session->GetInputNameAllocated(0, allocator);
    const auto output_name = session->GetOutputNameAllocated(0, allocator);
    const std::array<int64_t, 4> shape {1, 3, side, side};
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    // The tensor wraps the memory of input instead of copying it, so input must neither be resized
    // nor destroyed before Run() is done.
    const Ort::Value tensor = Ort::Value::CreateTensor<float>(
        memory, input.data(), input.size(), shape.data(), shape.size());
    const char *input_names[] = {input_name.get()};
    const char *output_names[] = {output_name.get()};
    const auto outputs
        = session->Run(Ort::RunOptions {nullptr}, input_names, &tensor, 1, output_names, 1);
    // Must come before the values are read: the copy below takes output_count floats from a bare
    // pointer and would run past the end of a smaller output.
    if (outputs.at(0).GetTensorTypeAndShapeInfo().GetShape()
        != std::vector<int64_t> {1, 1, side, side})
        return {QStringLiteral("%1 gives an output of the wrong shape").arg(model_path)};
    const float *values = outputs.at(0).GetTensorData<float>();
    // Only the logits are judged relative to their size; scores lie between 0 and 1 and use the
    // plain tolerance.
    return compare({values, values + output_count}, expected, kind == QLatin1StringView("logits"));
}

// Reads only the model's declared types and shapes, without running it.
void TestSegmentationModel::meets_model_contract()
{
    const auto model = open(QStringLiteral(TESSAVO_BUILD_PAGE_DIR "/u2netp.onnx"));
    QCOMPARE(model->GetInputCount(), size_t(1));
    // Further outputs are allowed, since measure() asks for output 0 alone.
    QVERIFY(model->GetOutputCount() >= 1);
    // Kept in a variable because the shape info taken from it is a view into it and would dangle
    // after a temporary.
    const Ort::TypeInfo in_type = model->GetInputTypeInfo(0);
    const auto in = in_type.GetTensorTypeAndShapeInfo();
    QCOMPARE(in.GetElementType(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
    QCOMPARE(in.GetShape(), (std::vector<int64_t> {1, 3, side, side}));
    const Ort::TypeInfo out_type = model->GetOutputTypeInfo(0);
    const auto out = out_type.GetTensorTypeAndShapeInfo();
    QCOMPARE(out.GetElementType(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
    // ONNX Runtime reports a dimension left open as -1, so this also demands fixed sizes.
    QCOMPARE(out.GetShape(), (std::vector<int64_t> {1, 1, side, side}));
}

void TestSegmentationModel::agrees_with_reference_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    const QString shipped = QStringLiteral(TESSAVO_BUILD_PAGE_DIR "/u2netp.onnx");
    const QString logits = QStringLiteral(TESSAVO_MODEL_VARIANTS_DIR "/logits.onnx");
    for (const char *name : {"random", "grey", "astronaut"}) {
        const QString n = QLatin1StringView(name);
        QTest::addRow("%s scores", name) << shipped << QStringLiteral("scores") << n;
        // Logits come from a model of their own, whose first output is taken before the sigmoid;
        // the input file is the same as for the scores.
        QTest::addRow("%s logits", name) << logits << QStringLiteral("logits") << n;
    }
}

void TestSegmentationModel::agrees_with_reference()
{
    QFETCH(QString, model);
    QFETCH(QString, kind);
    QFETCH(QString, name);
    const Agreement a = measure(model, kind, name);
    // Without this line a missing reference file would pass, as an unfinished Agreement holds.
    QVERIFY2(a.failure.isEmpty(), qPrintable(a.failure));
    qInfo("max |onnx - reference| = %.3g (allowed %.3g)", a.max_abs, a.allowed);
    QVERIFY2(a.holds(), qPrintable(QString::number(a.max_abs)));
}

void TestSegmentationModel::planted_padding_mistake_is_caught_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    const QString scores = QStringLiteral(TESSAVO_MODEL_VARIANTS_DIR "/flipped_padding.onnx");
    const QString logits
        = QStringLiteral(TESSAVO_MODEL_VARIANTS_DIR "/flipped_padding_logits.onnx");
    for (const char *name : {"random", "grey", "astronaut"}) {
        const QString n = QLatin1StringView(name);
        // Only the models differ from agrees_with_reference_data(); the inputs and the reference
        // files are the same ones.
        QTest::addRow("%s scores", name) << scores << QStringLiteral("scores") << n;
        QTest::addRow("%s logits", name) << logits << QStringLiteral("logits") << n;
    }
}

// A model converted with the extra SAME padding pixel on the wrong side still
// gives a believable mask; each comparison must reject it on every input.
void TestSegmentationModel::planted_padding_mistake_is_caught()
{
    QFETCH(QString, model);
    QFETCH(QString, kind);
    QFETCH(QString, name);
    const Agreement a = measure(model, kind, name);
    // Tells a run that went wrong from a planted mistake that went unnoticed; the last check alone
    // would fail for both without giving the reason.
    QVERIFY2(a.failure.isEmpty(), qPrintable(a.failure));
    qInfo("padding flipped: max |onnx - reference| = %.3g (allowed %.3g)", a.max_abs, a.allowed);
    QVERIFY(!a.holds());
}

} // namespace tessavo

QTEST_GUILESS_MAIN(tessavo::TestSegmentationModel)
#include "tst_segmentation_model.moc"
