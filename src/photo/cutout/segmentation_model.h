#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace Ort {
struct Session;
}

namespace tessavo {

// The process-wide ONNX Runtime session of the segmentation model: created
// lazily from the model file, on the CPU provider only, and shared by every
// photo job. Runs may overlap; the runtime's Run is safe for that.
class SegmentationModel
{
public:
    static constexpr int input_size = 320;

    ~SegmentationModel();
    SegmentationModel(const SegmentationModel &) = delete;
    SegmentationModel &operator=(const SegmentationModel &) = delete;

    // The shared model, created on first call. Returns null and sets *error
    // when the file is missing or cannot be loaded; nothing is kept then, so
    // the next call tries again. Concurrent first calls create it once.
    static std::shared_ptr<const SegmentationModel> shared(QString *error);

    // photo_data_dir()/u2netp.onnx unless a ScopedModelPath is alive.
    static QString model_path();
    // How many sessions were created successfully so far in this process.
    static int creation_count();

    // Runs one 1 x 3 x 320 x 320 float tensor (CHW, values 0..1) and returns
    // output 0 at batch 0, channel 0: 320 x 320 scores. Throws PhotoError.
    std::vector<float> run(const std::vector<float> &chw) const;

private:
    explicit SegmentationModel(std::unique_ptr<Ort::Session> loaded);
    friend class ScopedModelPath;

    std::unique_ptr<Ort::Session> session;
    std::string input_name;
    std::vector<std::string> output_names;
};

// Points the shared session at another model file and drops the current
// session, for tests; the previous path (and a fresh session) come back when
// the guard goes out of scope.
class ScopedModelPath
{
public:
    explicit ScopedModelPath(const QString &path);
    ~ScopedModelPath();
    ScopedModelPath(const ScopedModelPath &) = delete;
    ScopedModelPath &operator=(const ScopedModelPath &) = delete;

private:
    QString previous_path;
};

} // namespace tessavo
