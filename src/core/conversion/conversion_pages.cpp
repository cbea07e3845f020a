/*
 * Answers from a constant table built on the first call, so the returned pointers stay valid for
 * the rest of the run and need no freeing.
 */
#include "conversion/conversion_pages.h"

#include <array>

namespace tessavo {

const ConversionPage *conversion_page(int page_index)
{
    static const std::array<ConversionPage, 4> pages {{
        {QStringLiteral("video"), QStringLiteral("config/video_settings.ini")},
        {QStringLiteral("music"), QStringLiteral("config/music_settings.ini")},
        {QStringLiteral("image"), QStringLiteral("config/image_settings.ini")},
        {QStringLiteral("Video_compression"), QString()},
    }};
    if (page_index < 1 || page_index > int(pages.size()))
        return nullptr;
    // Page 1 is element 0, page 4 element 3.
    return &pages[std::size_t(page_index - 1)];
}

} // namespace tessavo
