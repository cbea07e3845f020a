/*
 * Loads face models with ONNX Runtime and runs them on the CPU. shared() hands out one network per
 * file name from a process-wide cache; the constructor checks the model's input shape, and run()
 * relies on that shape to check its data. Runtime exceptions from loading or running are turned
 * into PhotoError, so callers have one type to catch.
 */
#include "photo/face/face_net.h"

#include "core/app/app_paths.h"
#include "photo/imaging/photo_error.h"
#include "photo/runtime/ort_env.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <onnxruntime_cxx_api.h>

#include <mutex>

namespace tessavo {

namespace {

// Held during loading as well as lookup, so two threads asking for the same model do not load it
// twice; requests for other models wait meanwhile.
std::mutex g_nets_mutex;
// Nothing here removes an entry, so a loaded network stays in memory after its users have let go
// of it.
QHash<QString, std::shared_ptr<const FaceNet>> g_shared_nets;

} // namespace

FaceNet::FaceNet(std::unique_ptr<Ort::Session> session, QString path)
    : ort_session(std::move(session))
    , model_path(std::move(path))
{
    Ort::AllocatorWithDefaultOptions allocator;
    // The runtime returns the name in a smart pointer that frees it at the end of the statement,
    // hence the copy.
    first_input_name = ort_session->GetInputNameAllocated(0, allocator).get();
    for (size_t i = 0; i < ort_session->GetOutputCount(); ++i)
        output_names.emplace_back(ort_session->GetOutputNameAllocated(i, allocator).get());
    const auto shape = ort_session->GetInputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape();
    // The runtime reports a dimension of variable size as -1, so such models are refused here too;
    // 1 x 3 x 192 x 192 passes.
    if (shape.size() != 4 || shape[0] != 1 || shape[1] != 3 || shape[2] <= 0 || shape[3] <= 0)
        throw PhotoError(QStringLiteral("人脸模型不可用: ") + model_path
            + QStringLiteral(" (输入不是 1 × 3 × H × W)"));
    for (size_t i = 0; i < 4; ++i)
        input_shape[i] = int(shape[i]);
}

FaceNet::~FaceNet() = default;

std::shared_ptr<const FaceNet> FaceNet::shared(const QString &file_name)
{
    std::lock_guard lock(g_nets_mutex);
    // A file name not in the map yields a null pointer and falls through to loading.
    if (auto found = g_shared_nets.value(file_name))
        return found;
    const QString path = photo_data_dir() + QLatin1Char('/') + file_name;
    if (!QFileInfo(path).isFile())
        throw PhotoError(QStringLiteral("找不到人脸模型文件: ") + path);
    try {
        Ort::SessionOptions options;
        // The networks are small (a few ms): handing work to a second thread
        // costs more than it saves on a busy 2-core machine, and nothing
        // should spin between the runs of a batch.
        options.SetIntraOpNumThreads(1);
        options.SetInterOpNumThreads(1);
        options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
        options.AddConfigEntry("session.intra_op.allow_spinning", "0");
        auto session = std::make_unique<Ort::Session>(
            shared_ort_env(), QFile::encodeName(path).constData(), options);
        std::shared_ptr<const FaceNet> net(new FaceNet(std::move(session), path));
        // Reached only after the session and the shape check have succeeded, so a failed load is
        // not remembered and the next call tries again.
        g_shared_nets.insert(file_name, net);
        return net;
    } catch (const Ort::Exception &e) {
        throw PhotoError(QStringLiteral("无法加载人脸模型: ") + path + QStringLiteral(" (")
            + QString::fromUtf8(e.what()) + QLatin1Char(')'));
    }
}

std::vector<std::vector<float>> FaceNet::run(const std::vector<float> &chw) const
{
    // For a 192 x 192 network this is 110592 floats. The tensor below uses the caller's memory
    // directly, without a copy, so its size has to be right and chw must stay alive until Run()
    // returns.
    const size_t expected = size_t(3) * size_t(input_height()) * size_t(input_width());
    if (chw.size() != expected)
        throw PhotoError(QStringLiteral("人脸模型输入大小错误"));
    try {
        const std::array<int64_t, 4> shape {1, 3, input_height(), input_width()};
        const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        // The runtime only reads an input tensor.
        Ort::Value tensor = Ort::Value::CreateTensor<float>(
            memory, const_cast<float *>(chw.data()), chw.size(), shape.data(), shape.size());
        const char *input_name = first_input_name.c_str();
        // These pointers borrow from output_names. The order is the model's own, and callers pick
        // results by index, so it must be kept.
        std::vector<const char *> names;
        for (const std::string &name : output_names)
            names.push_back(name.c_str());
        auto outputs = ort_session->Run(
            Ort::RunOptions {nullptr}, &input_name, &tensor, 1, names.data(), names.size());
        // The values own their buffers and go away on return, so the data is copied out. Each
        // output becomes a flat list; its shape is dropped and callers must know the layout.
        std::vector<std::vector<float>> result;
        for (const Ort::Value &value : outputs) {
            const auto info = value.GetTensorTypeAndShapeInfo();
            if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
                throw PhotoError(QStringLiteral("人脸模型输出不是浮点张量"));
            const float *data = value.GetTensorData<float>();
            result.emplace_back(data, data + info.GetElementCount());
        }
        return result;
    } catch (const Ort::Exception &e) {
        throw PhotoError(QStringLiteral("人脸模型运行失败: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace tessavo
