#include "gui/icons/icon_resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE declares the registration function where it is used, so it
// must be expanded outside any namespace.
static void register_icon_resource()
{
    Q_INIT_RESOURCE(icon);
}

namespace tessavo {

void init_icon_resources()
{
    static const bool registered = [] {
        register_icon_resource();
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace tessavo
