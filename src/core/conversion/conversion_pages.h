#pragma once

#include <QString>

namespace tessavo {

// What sets the four conversion pages apart, by page index 1 to 4.
struct ConversionPage
{
    QString sub_folder; // under the output root
    QString settings_file; // relative to the working directory; empty on page 4
};

// The page with that index, or null outside 1 to 4.
const ConversionPage *conversion_page(int page_index);

} // namespace tessavo
