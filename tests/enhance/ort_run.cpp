// Runs a converted upscaler model once for the Python agreement tests:
//   ort_run MODEL.onnx INPUT.f32 HEIGHT WIDTH OUTPUT.f32
// INPUT holds 3 x HEIGHT x WIDTH float32 values; OUTPUT receives the first
// output tensor's values and stdout its shape.

#include <onnxruntime_cxx_api.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <vector>

// Feeds a file of raw floats through an ONNX model on the CPU and writes the output back as raw
// floats, with the dimensions on stdout separated by spaces. The values go in as one batch entry
// of shape 1 x 3 x HEIGHT x WIDTH. The exit code is 2 for a wrong argument count, 1 when reading,
// running or writing fails, and 0 otherwise.
int main(int argc, char **argv)
{
    if (argc != 6) {
        std::cerr << "usage: ort_run MODEL.onnx INPUT.f32 HEIGHT WIDTH OUTPUT.f32\n";
        return 2;
    }
    const int64_t height = std::atoll(argv[3]);
    const int64_t width = std::atoll(argv[4]);
    std::vector<float> input(size_t(3 * height * width));
    std::ifstream in(argv[2], std::ios::binary);
    // Four bytes per float: 16 x 16 needs 768 values, 3072 bytes. A shorter file fails here; bytes
    // beyond that are ignored.
    if (!in.read(reinterpret_cast<char *>(input.data()), std::streamsize(input.size() * 4))) {
        std::cerr << "ort_run: cannot read " << argv[2] << "\n";
        return 1;
    }
    try {
        Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "ort_run");
        Ort::SessionOptions options;
        options.SetIntraOpNumThreads(1);
        Ort::Session session(env, argv[1], options);
        const std::array<int64_t, 4> shape {1, 3, height, width};
        const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        // The tensor borrows the vector's memory without copying, so input must outlive Run.
        Ort::Value tensor = Ort::Value::CreateTensor<float>(
            memory, input.data(), input.size(), shape.data(), shape.size());
        // These must match the names inside the model, or Run throws.
        const char *input_name = "input";
        const char *output_name = "output";
        auto outputs
            = session.Run(Ort::RunOptions {nullptr}, &input_name, &tensor, 1, &output_name, 1);
        const auto info = outputs[0].GetTensorTypeAndShapeInfo();
        for (int64_t d : info.GetShape())
            std::cout << d << ' ';
        std::cout << '\n';
        std::ofstream out(argv[5], std::ios::binary);
        out.write(reinterpret_cast<const char *>(outputs[0].GetTensorData<float>()),
            std::streamsize(info.GetElementCount() * 4));
        return out ? 0 : 1;
    } catch (const Ort::Exception &e) {
        std::cerr << "ort_run: " << e.what() << "\n";
        return 1;
    }
}
