#pragma once

class QWidget;

namespace tessavo {

// Paints widget in the skin colour stored in config/ui_color.ini, read anew
// on every call. The style sheet replaces the widget's own and cascades to
// its children; with no colour stored the widget is left as it is.
void apply_ui_color(QWidget *widget);

} // namespace tessavo
