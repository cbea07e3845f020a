#pragma once

#include <QString>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace Ort { // NOLINT(readability-identifier-naming): ONNX Runtime's own
struct Session;
}

namespace tessavo {

// One of the face networks in the photo data directory, run by ONNX Runtime
// on the CPU. Each file gets one session per process, created on first need
// and shared by every thread; the runtime's Run is safe for that.
class FaceNet
{
public:
    ~FaceNet();
    FaceNet(const FaceNet &) = delete;
    FaceNet &operator=(const FaceNet &) = delete;

    // The shared network of photo_data_dir()/<file_name>. Throws PhotoError
    // when the file is missing or unusable; the next call tries again.
    static std::shared_ptr<const FaceNet> shared(const QString &file_name);

    int input_height() const { return input_shape[2]; }
    int input_width() const { return input_shape[3]; }

    // Runs one 1 x 3 x H x W float tensor (CHW) and returns every output,
    // flattened in its own layout. Throws PhotoError.
    std::vector<std::vector<float>> run(const std::vector<float> &chw) const;

private:
    FaceNet(std::unique_ptr<Ort::Session> session, QString path);

    std::unique_ptr<Ort::Session> ort_session;
    QString model_path;
    std::array<int, 4> input_shape {};
    std::string first_input_name;
    std::vector<std::string> output_names;
};

} // namespace tessavo
