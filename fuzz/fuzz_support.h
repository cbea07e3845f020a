#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A broken property aborts, so libFuzzer keeps the input as a crash and the
// replay test fails on it, in builds with or without sanitizers.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(                                                                          \
                stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #condition);         \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace tessavo::fuzz {

inline QByteArray to_bytes(const std::uint8_t *data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// A path in a private scratch directory that lives as long as the process.
QString scratch_path(const QString &name);

// Replaces the file's content; aborts when the scratch disk fails, since the
// target would otherwise test nothing.
void write_file(const QString &path, const QByteArray &bytes);

} // namespace tessavo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
