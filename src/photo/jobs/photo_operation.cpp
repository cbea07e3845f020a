#include "photo/jobs/photo_operation.h"

#include <array>
#include <utility>

namespace tessavo {

namespace {

// The one place the codes are spelled.
constexpr std::array<std::pair<PhotoOperation, QStringView>, 3> operation_codes {{
    {PhotoOperation::RemoveBackground, u"remove_bg"},
    {PhotoOperation::ChangeBackgroundColor, u"change_bg_color"},
    {PhotoOperation::EnhanceImage, u"enhance_image"},
}};

} // namespace

std::optional<PhotoOperation> parse_photo_operation(QStringView code)
{
    for (const auto &[operation, name] : operation_codes) {
        if (code == name)
            return operation;
    }
    return std::nullopt;
}

} // namespace tessavo
