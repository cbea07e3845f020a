/*
 * Turns the stored skin colour into a style sheet for one widget, if any is stored.
 */
#include "gui/common/skin_color.h"

#include "core/app/skins.h"
#include "core/settings/settings_file.h"

#include <QWidget>

namespace tessavo {

void apply_ui_color(QWidget *widget)
{
    if (const auto color = read_ui_color_config())
        widget->setStyleSheet(skin_style_sheet(*color));
}

} // namespace tessavo
