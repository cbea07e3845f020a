#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace Ort { // NOLINT(readability-identifier-naming): ONNX Runtime's own
struct Session;
}

namespace tessavo {

class UpscalerProcessSlot;

// One of the upscaler's networks converted to ONNX (models/NAME.onnx in the
// photo data directory), run by ONNX Runtime on the CPU. One session per
// model, created on first use and shared by every job.
class EnhancementModel
{
public:
    static constexpr int scale = 4;

    ~EnhancementModel();
    EnhancementModel(const EnhancementModel &) = delete;
    EnhancementModel &operator=(const EnhancementModel &) = delete;

    // Null with *error set when the file is missing or cannot be loaded.
    static std::shared_ptr<const EnhancementModel> shared(const QString &name, QString *error);
    static QString model_path(const QString &name);

    // Runs one 3 x height x width RGB tile (values 0..1, planar) and returns
    // 3 x 4height x 4width values. A terminate() on the slot stops the run;
    // it then throws EnhanceCancelled. Other failures throw PhotoError.
    std::vector<float> run(
        const std::vector<float> &chw, int height, int width, UpscalerProcessSlot *slot) const;

private:
    explicit EnhancementModel(std::unique_ptr<Ort::Session> created);
    std::unique_ptr<Ort::Session> session;
};

} // namespace tessavo
