#pragma once

#include "photo/imaging/rgb.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <vector>

namespace tessavo {

class SegmentationModel;

// The cut-out maths: from a photo to the model's input tensor, from the
// model's scores to an 8-bit mask, and from the mask to a cut-out or a photo
// over a solid colour. Pixels are kept as 32-bit words throughout so the mask
// and the blend work in place on the full-size image.
namespace cutout {

// 8-bit RGB as Format_RGB32: alpha dropped (the colour under it unchanged),
// palette and grey expanded.
QImage to_rgb(QImage image);

// What the network sees of an RGB32 image: its 320 x 320 resize.
QImage model_view(const QImage &rgb);

// A model view as the network's input: float CHW values 0..1.
std::vector<float> tensor_of(const QImage &view);

// The 320 x 320 resize of an RGB32 image, as float CHW values 0..1.
std::vector<float> input_tensor(const QImage &rgb);

// The network's 8-bit mask of an RGB32 image, 320 x 320.
std::vector<std::uint8_t> predicted_mask(const QImage &rgb, const SegmentationModel &model);

// Min-max normalisation in float with the 1e-08 guard, times 255, truncated.
std::vector<std::uint8_t> scores_to_mask(const std::vector<float> &scores);

// The mask resized to the photo's size with the same triangle filter.
std::vector<std::uint8_t> resize_mask(
    const std::vector<std::uint8_t> &mask, int mask_width, int mask_height, QSize size);

// Turns an RGB32 image into an ARGB32 cut-out in place, a full-size mask
// becoming its alpha channel.
void put_alpha(QImage &rgb, const std::vector<std::uint8_t> &alpha);

// put_alpha of the mask resized to the image, one row at a time: no
// full-size mask is ever kept.
void put_mask(QImage &rgb, const std::vector<std::uint8_t> &mask, int mask_width, int mask_height);

// out = (bg * (255 - a) + fg * a) / 255 rounded, per channel; the ARGB32
// cut-out becomes an RGB32 image in place.
void blend_onto(QImage &cutout, Rgb color);

// put_mask and blend_onto in one pass over the RGB32 image, which becomes the
// blended RGB32 image in place; the same pixels as the two steps.
void blend_mask_onto(
    QImage &rgb, const std::vector<std::uint8_t> &mask, int mask_width, int mask_height, Rgb color);

// Turns an RGB32 image into its ARGB32 cut-out in place from a mask of
// mask_width x mask_height stretched over it: the mask thresholded at one
// half and refined along the photo's own edges, with the foreground's colour
// where alpha is partial (EdgeRefiner). `view` is the image's model view;
// each finished row goes to `then`.
void refine_cut(QImage &rgb, const QImage &view, const std::vector<std::uint8_t> &mask,
    int mask_width, int mask_height, const std::function<void(std::uint32_t *line)> &then = {});

// refine_cut and blend_onto in one pass over the rows: the RGB32 image
// becomes the refined cut-out over the colour, in place.
void refine_blend_onto(QImage &rgb, const QImage &view, const std::vector<std::uint8_t> &mask,
    int mask_width, int mask_height, Rgb color);

// One channel of the blend, exposed for its tests.
inline std::uint8_t blend_channel(int background, int foreground, int alpha)
{
    const int v = background * (255 - alpha) + foreground * alpha + 128;
    return std::uint8_t((v + (v >> 8)) >> 8);
}

} // namespace cutout

// The cut-out of an image: an ARGB32 image of the same size whose alpha is
// the predicted foreground mask, refined along the photo's edges, and whose
// colour at a soft edge is the foreground's own, so that compositing it
// shows none of the old background. Throws PhotoError.
QImage remove_bg_onnx(QImage image, const SegmentationModel &model);

// The image with its background replaced by a solid colour: the cut-out
// blended onto the colour (the same pixels as blend_onto of remove_bg_onnx),
// each row blended as soon as it is cut.
QImage replace_background(QImage image, const SegmentationModel &model, Rgb color);

} // namespace tessavo
