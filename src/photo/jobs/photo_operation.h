#pragma once

#include "photo/imaging/rgb.h"

#include <QSize>
#include <QString>
#include <QStringView>

#include <optional>

namespace tessavo {

// What a photo job does to each of its images. Jobs are named by text codes
// ("remove_bg", ...) where they are asked for by name; parse_photo_operation
// turns a code into this type once, and everything past that works with it.
enum class PhotoOperation {
    RemoveBackground, // "remove_bg": the cut-out, its mask as alpha
    ChangeBackgroundColor, // "change_bg_color": the cut-out over a solid colour
    EnhanceImage, // "enhance_image": enlarged and sharpened by the upscaler
};

// The operation a code names, exactly and case-sensitively; nothing for any other text.
std::optional<PhotoOperation> parse_photo_operation(QStringView code);

// Whether the operation runs the segmentation model, and so needs the shared
// session. Only the cut-outs do; the upscaler never touches it.
constexpr bool needs_segmentation(PhotoOperation operation)
{
    switch (operation) {
    case PhotoOperation::RemoveBackground:
    case PhotoOperation::ChangeBackgroundColor:
        return true;
    case PhotoOperation::EnhanceImage:
        return false;
    }
    return true;
}

// Whether a batch writes the operation's results as PNG whatever the input's
// format: cut-outs keep their transparency and the upscaler gives PNG; only a
// replaced background keeps the input's format.
constexpr bool batch_result_is_png(PhotoOperation operation)
{
    return operation != PhotoOperation::ChangeBackgroundColor;
}

// Options of one photo job.
struct PhotoOptions
{
    std::optional<Rgb> color; // for ChangeBackgroundColor; white when absent
    bool batch_mode = false; // recorded, not consulted
    QString output_dir; // where a batch writes; empty for single jobs
    QSize preview_size; // the display copy of a single result fits in this; empty: no limit
};

} // namespace tessavo
