/*
 * Loads ONNX networks by name and runs single image tiles through them on the CPU. Loaded models
 * sit in a process-wide map behind a mutex, so loading is paid for once per name and later callers
 * get the same object. Running takes no lock, since ONNX Runtime allows concurrent runs on one
 * session and the rest is local to the call. Load failures come back as null with a message, run
 * failures and cancellation as exceptions.
 */
#include "photo/enhance/enhancement_model.h"

#include "core/app/app_paths.h"
#include "photo/enhance/upscaler_tool.h"
#include "photo/imaging/photo_error.h"
#include "photo/runtime/ort_env.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QThread>

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <mutex>

namespace tessavo {

namespace {

std::mutex g_mutex;
// Entries are not removed, so a loaded model stays in memory after its last job ends.
QHash<QString, std::shared_ptr<const EnhancementModel>> g_models;

} // namespace

EnhancementModel::EnhancementModel(std::unique_ptr<Ort::Session> created)
    : session(std::move(created))
{
}

// Defined here because the header only declares Ort::Session, and unique_ptr needs the full type
// to delete it.
EnhancementModel::~EnhancementModel() = default;

QString EnhancementModel::model_path(const QString &name)
{
    return photo_data_dir() + QStringLiteral("/models/") + name + QStringLiteral(".onnx");
}

std::shared_ptr<const EnhancementModel> EnhancementModel::shared(
    const QString &name, QString *error)
{
    // Held through loading, so two jobs cannot build the same session twice; a request for another
    // model waits as well.
    std::lock_guard lock(g_mutex);
    if (const auto found = g_models.constFind(name); found != g_models.constEnd())
        return *found;
    const QString path = model_path(name);
    // Failures are not remembered, so a file put in place later is found by the next call.
    if (!QFileInfo(path).isFile()) {
        if (error)
            *error = QStringLiteral("找不到增强模型文件: ") + path;
        return nullptr;
    }
    try {
        Ort::SessionOptions options;
        // Nodes run one after another, so the parallel work is all inside a node and this is the
        // thread count that matters.
        options.SetIntraOpNumThreads(std::clamp(QThread::idealThreadCount(), 1, 8));
        options.SetInterOpNumThreads(1);
        options.SetExecutionMode(ExecutionMode::ORT_SEQUENTIAL);
        options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
        // Idle worker threads must not spin on a desktop between tiles and jobs.
        options.AddConfigEntry("session.intra_op.allow_spinning", "0");
        // Without the arena a tile's working set (up to 1 GB for the anime
        // network) goes back to the system after each run.
        options.DisableCpuMemArena();
        const QByteArray native = QFile::encodeName(path);
        // The constructor is private, out of reach of make_shared, hence the plain new.
        auto model = std::shared_ptr<const EnhancementModel>(new EnhancementModel(
            std::make_unique<Ort::Session>(shared_ort_env(), native.constData(), options)));
        g_models.insert(name, model);
        return model;
    } catch (const Ort::Exception &e) {
        if (error)
            *error = QStringLiteral("无法加载增强模型文件: ") + path + QStringLiteral(" (")
                + QString::fromUtf8(e.what()) + QLatin1Char(')');
        return nullptr;
    }
}

std::vector<float> EnhancementModel::run(
    const std::vector<float> &chw, int height, int width, UpscalerProcessSlot *slot) const
{
    // The tensor is laid over the caller's buffer, so the length must match exactly: a 200 x 200
    // tile needs 120,000 floats. The qsizetype makes the product 64-bit.
    if (qsizetype(chw.size()) != qsizetype(3) * height * width)
        throw PhotoError(QStringLiteral("增强模型输入大小错误"));
    // Declared before the hook and so destroyed after it, also when an exception leaves this
    // function.
    Ort::RunOptions run_options;
    // The GUI thread may call terminate() at any moment; the stop hook must
    // not outlive these run options.
    struct StopHook
    {
        UpscalerProcessSlot *slot;
        ~StopHook()
        {
            if (slot)
                slot->set_run_stop({});
        }
    } hook {slot};
    if (slot)
        slot->set_run_stop([&run_options] { run_options.SetTerminate(); });
    // Asked only once the hook is set: a terminate() that came earlier had no hook to call and is
    // noticed here.
    if (slot && slot->terminated())
        throw EnhanceCancelled();
    try {
        const std::array<int64_t, 4> shape {1, 3, height, width};
        const auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
        // The runtime only reads an input tensor.
        Ort::Value tensor = Ort::Value::CreateTensor<float>(
            memory, const_cast<float *>(chw.data()), chw.size(), shape.data(), shape.size());
        const char *input_name = "input";
        const char *output_name = "output";
        auto outputs = session->Run(run_options, &input_name, &tensor, 1, &output_name, 1);
        const auto info = outputs.at(0).GetTensorTypeAndShapeInfo();
        const std::vector<int64_t> dims = info.GetShape();
        // A 200 x 100 tile must come back as 3 x 800 x 400; another shape would be misread by
        // callers.
        if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || dims.size() != 4
            || dims[1] != 3 || dims[2] != int64_t(height) * scale
            || dims[3] != int64_t(width) * scale)
            throw PhotoError(QStringLiteral("增强模型的输出不是放大 4 倍的 RGB 图像"));
        const float *values = outputs[0].GetTensorData<float>();
        // Copied, because the runtime's buffer is freed with outputs on return.
        return std::vector<float>(values, values + info.GetElementCount());
    } catch (const Ort::Exception &e) {
        // A stopped run also surfaces as an Ort::Exception, so the slot tells cancelling from
        // failing. An error that arrives after terminate() counts as cancelled too.
        if (slot && slot->terminated())
            throw EnhanceCancelled();
        throw PhotoError(QStringLiteral("增强模型运行失败: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace tessavo
