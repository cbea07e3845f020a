#pragma once

#include "enhance_test_support.h"
#include "photo/enhance/enhance_engine.h"
#include "test_files.h"

#include <QDir>
#include <QImage>
#include <QObject>
#include <QTest>

#include <memory>

namespace enhance_test {

// What the engine tests share: a scratch working directory (the settings
// file is read from config/ there), a TMPDIR of their own, and a fresh
// Vulkan probe for every test. The tests' init() and cleanup() call
// enter() and leave().
class EngineTestBase : public QObject
{
protected:
    std::unique_ptr<ScratchWorkingDir> cwd;
    std::unique_ptr<PrivateTempDir> temp;

    bool enter()
    {
        temp = std::make_unique<PrivateTempDir>();
        cwd = std::make_unique<ScratchWorkingDir>();
        tessavo::forget_vulkan_probe();
        return cwd->entered();
    }

    void leave()
    {
        cwd.reset();
        temp.reset();
        tessavo::forget_vulkan_probe();
    }

    QString write_photo(const QString &name, const QImage &image) const
    {
        const QString path = cwd->file_path(name);
        return image.save(path) ? path : QString();
    }

    // What the stand-in tool "makes": a flat magenta no photo enlarges to.
    QString write_stand_in_result() const
    {
        QImage made(64, 64, QImage::Format_RGB32);
        made.fill(qRgb(255, 0, 255));
        return write_photo(QStringLiteral("made.png"), made);
    }

    static void set_engine(const QByteArray &value)
    {
        set_image_settings(value.isNull() ? QByteArray("宽度=\n") : "增强引擎=" + value + "\n");
    }

    static void set_image_settings(const QByteArray &lines)
    {
        QDir().mkpath(QStringLiteral("config"));
        write_file(QStringLiteral("config/image_settings.ini"), lines);
    }
};

} // namespace enhance_test
