/*
 * Loads an ONNX segmentation network on demand and runs it on 320 x 320 inputs, turning ONNX
 * Runtime's load failures into messages and its run failures into PhotoError. shared() picks the
 * path, checks the file and the model's first input, and stores the session in a global that later
 * calls get back. run() works on that object without taking the mutex, since it changes no member.
 * ScopedModelPath swaps the path and empties the global under the same mutex, so the next shared()
 * loads anew.
 */
#include "photo/cutout/segmentation_model.h"

#include "core/app/app_paths.h"
#include "photo/imaging/photo_error.h"
#include "photo/runtime/ort_env.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <mutex>

namespace tessavo {

namespace {

std::mutex g_model_mutex; // guards everything below
// Callers hold their own shared_ptr, so resetting this one does not destroy a session that a job
// is still using; it goes when its last holder lets go.
std::shared_ptr<const SegmentationModel> g_shared_model;
QString g_model_override;
int g_creations = 0;

// ONNX Runtime's messages read "[ONNXRuntimeError] : 7 : INVALID_PROTOBUF : ...";
// keep only the last part.
QString short_ort_message(const Ort::Exception &e)
{
    QString text = QString::fromUtf8(e.what());
    // "[ONNXRuntimeError] : 7 : X : Load failed" becomes "Load failed"; cut + 3 steps over the
    // separator. Text without the leading bracket is kept whole.
    const qsizetype cut = text.lastIndexOf(QStringLiteral(" : "));
    if (text.startsWith(QLatin1Char('[')) && cut >= 0)
        text = text.mid(cut + 3);
    return text.trimmed();
}

} // namespace

SegmentationModel::SegmentationModel(std::unique_ptr<Ort::Session> loaded)
    : session(std::move(loaded))
{
    // The allocated names are freed at the end of each statement, so they are copied into strings
    // that live as long as the model.
    Ort::AllocatorWithDefaultOptions allocator;
    input_name = session->GetInputNameAllocated(0, allocator).get();
    for (size_t i = 0; i < session->GetOutputCount(); ++i)
        output_names.emplace_back(session->GetOutputNameAllocated(i, allocator).get());
}

// Defined here because the header only forward-declares Ort::Session, and unique_ptr needs the
// complete type to delete it.
SegmentationModel::~SegmentationModel() = default;

QString SegmentationModel::model_path()
{
    {
        std::lock_guard lock(g_model_mutex);
        if (!g_model_override.isEmpty())
            return g_model_override;
    }
    return photo_data_dir() + QStringLiteral("/u2netp.onnx");
}

int SegmentationModel::creation_count()
{
    std::lock_guard lock(g_model_mutex);
    return g_creations;
}

std::shared_ptr<const SegmentationModel> SegmentationModel::shared(QString *error)
{
    // Held through the whole load, so a concurrent first caller waits and then finds the finished
    // session.
    std::lock_guard lock(g_model_mutex);
    if (g_shared_model)
        return g_shared_model;
    // Repeats model_path()'s choice instead of calling it: the mutex is already held and
    // std::mutex is not recursive, so the call would deadlock.
    const QString path = g_model_override.isEmpty()
        ? photo_data_dir() + QStringLiteral("/u2netp.onnx")
        : g_model_override;

    const QFileInfo file(path);
    if (!file.isFile()) {
        if (error)
            *error = QStringLiteral("找不到模型文件: ") + path;
        return nullptr;
    }
    try {
        Ort::SessionOptions options;
        // One thread per core, at most four: more only adds contention when
        // several jobs run at once.
        options.SetIntraOpNumThreads(std::clamp(QThread::idealThreadCount(), 1, 4));
        options.SetInterOpNumThreads(1);
        options.SetExecutionMode(ExecutionMode::ORT_SEQUENTIAL);
        options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
        // Idle worker threads must not spin on a desktop between jobs.
        options.AddConfigEntry("session.intra_op.allow_spinning", "0");
        const QByteArray native = QFile::encodeName(path);
        auto session
            = std::make_unique<Ort::Session>(shared_ort_env(), native.constData(), options);
        if (session->GetInputCount() < 1 || session->GetOutputCount() < 1) {
            if (error)
                *error = QStringLiteral("模型文件不可用: ") + path
                    + QStringLiteral(" (模型没有输入或输出)");
            return nullptr;
        }
        const auto input = session->GetInputTypeInfo(0);
        if (input.GetONNXType() != ONNX_TYPE_TENSOR
            || input.GetTensorTypeAndShapeInfo().GetElementType()
                != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
            if (error)
                *error = QStringLiteral("模型文件不可用: ") + path
                    + QStringLiteral(" (第一个输入不是 32 位浮点张量)");
            return nullptr;
        }
        // The count goes up only after the constructor has succeeded; if it throws an
        // Ort::Exception, the global stays empty.
        g_shared_model.reset(new SegmentationModel(std::move(session)));
        ++g_creations;
        return g_shared_model;
    } catch (const Ort::Exception &e) {
        if (error) {
            *error = QStringLiteral("无法加载模型文件: ") + path + QStringLiteral(" (")
                + (e.GetOrtErrorCode() == ORT_INVALID_PROTOBUF
                        ? QStringLiteral("不是有效的 ONNX 模型")
                        : short_ort_message(e))
                + QLatin1Char(')');
        }
        return nullptr;
    }
}

std::vector<float> SegmentationModel::run(const std::vector<float> &chw) const
{
    constexpr qsizetype plane = qsizetype(input_size) * input_size;
    if (qsizetype(chw.size()) != 3 * plane)
        throw PhotoError(QStringLiteral("模型输入大小错误"));
    try {
        const std::array<int64_t, 4> shape {1, 3, input_size, input_size};
        // The tensor wraps chw's own memory without a copy, so chw must outlive the Run call
        // below.
        const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        // The runtime only reads an input tensor.
        Ort::Value tensor = Ort::Value::CreateTensor<float>(
            memory, const_cast<float *>(chw.data()), chw.size(), shape.data(), shape.size());
        const char *input = input_name.c_str();
        std::vector<const char *> wanted;
        for (const std::string &name : output_names)
            wanted.push_back(name.c_str());
        auto outputs = session->Run(
            Ort::RunOptions {nullptr}, &input, &tensor, 1, wanted.data(), wanted.size());
        const Ort::Value &first = outputs.at(0);
        if (!first.IsTensor())
            throw PhotoError(QStringLiteral("模型输出不是张量"));
        const auto info = first.GetTensorTypeAndShapeInfo();
        const std::vector<int64_t> dims = info.GetShape();
        if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || dims.size() < 2
            || dims[dims.size() - 1] != input_size || dims[dims.size() - 2] != input_size)
            throw PhotoError(QStringLiteral("模型输出不是 320 × 320 的浮点分数图"));
        // Batch 0, channel 0 is the first plane in row-major order.
        const float *scores = first.GetTensorData<float>();
        // Copied out because the score buffer is released together with outputs on return.
        return std::vector<float>(scores, scores + plane);
    } catch (const Ort::Exception &e) {
        throw PhotoError(QStringLiteral("模型运行失败: ") + short_ort_message(e));
    }
}

ScopedModelPath::ScopedModelPath(const QString &path)
{
    std::lock_guard lock(g_model_mutex);
    previous_path = g_model_override;
    g_model_override = path;
    g_shared_model.reset();
}

ScopedModelPath::~ScopedModelPath()
{
    std::lock_guard lock(g_model_mutex);
    g_model_override = previous_path;
    // Without this reset shared() would go on returning the guard's model, since it hands back an
    // existing session before it looks at the path.
    g_shared_model.reset();
}

} // namespace tessavo
