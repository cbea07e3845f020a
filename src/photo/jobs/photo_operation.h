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

// One row per operation: everything the engine and the window need to know of
// it besides its steps (PhotoProcessor's switches, which the compiler checks).
struct PhotoOperationRow
{
    PhotoOperation operation;
    QStringView code; // the text a job is asked for by, spelled only here
    // Runs the segmentation model, so the job needs the shared session; the
    // upscaler never touches it.
    bool needs_segmentation;
    // A batch writes PNG whatever the input's format (transparency, or the
    // upscaler's output); otherwise the input's format is kept.
    bool batch_result_is_png;
    // Runs an enhancement engine: long work is asked about first, a single
    // job shows a progress dialog, and the engine that ran is named after it.
    bool enlarges;
    QStringView batch_title; // the batch's progress dialog
    QStringView batch_text;
};

// In the enumerators' order.
inline constexpr PhotoOperationRow photo_operations[] = {
    {PhotoOperation::RemoveBackground, u"remove_bg", true, true, false, u"批量处理",
        u"批量处理图片中..."},
    {PhotoOperation::ChangeBackgroundColor, u"change_bg_color", true, false, false, u"批量处理",
        u"批量更换背景中..."},
    {PhotoOperation::EnhanceImage, u"enhance_image", false, true, true, u"批量修复",
        u"批量修复高清图片中..."},
};

constexpr const PhotoOperationRow &photo_operation_row(PhotoOperation operation)
{
    return photo_operations[int(operation)];
}

constexpr bool rows_follow_the_enumerators()
{
    int index = 0;
    for (const PhotoOperationRow &row : photo_operations) {
        if (int(row.operation) != index++)
            return false;
    }
    return true;
}
static_assert(rows_follow_the_enumerators(), "photo_operations lists the operations in order");

// The operation a code names, exactly and case-sensitively; nothing for any other text.
std::optional<PhotoOperation> parse_photo_operation(QStringView code);

constexpr bool needs_segmentation(PhotoOperation operation)
{
    return photo_operation_row(operation).needs_segmentation;
}

constexpr bool batch_result_is_png(PhotoOperation operation)
{
    return photo_operation_row(operation).batch_result_is_png;
}

// Options of one photo job.
struct PhotoOptions
{
    std::optional<Rgb> color; // for ChangeBackgroundColor; white when absent
    bool batch_mode = false; // recorded, not consulted
    QString output_dir; // where a batch writes; empty for single jobs
    QSize preview_size; // the display copy of a single result fits in this; empty: no limit
    // A single enhancement comes out at least this many times larger (1, 2
    // or 4), whatever the 放大倍数 setting gives.
    int enhance_min_scale = 1;
};

} // namespace tessavo
