#pragma once

namespace tessavo {

// Registers the icon resources (":/icon/icon/...") compiled into this static
// library. Call before building any form that shows an icon; repeated calls
// are harmless.
void init_icon_resources();

} // namespace tessavo
