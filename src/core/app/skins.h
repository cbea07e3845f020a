#pragma once

#include <QList>
#include <QString>

namespace tessavo {

// One entry of the "皮肤" menu: the menu action that picks it, its name, the
// colour written to config/ui_color.ini and the notice shown afterwards.
struct Skin
{
    QString action; // object name of the QAction in the main window's form
    QString name;
    QString color; // "r, g, b"
    QString message;
};

// The five skins in menu order.
const QList<Skin> &skins();

// The style sheet that paints a widget (and its children) in a skin colour.
QString skin_style_sheet(const QString &color);

// Makes sure config/ exists and holds a ui_color.ini, creating an empty one
// when missing; an existing file is never touched. Returns false, with a
// description in error, when either cannot be created.
bool ensure_skin_file(QString *error = nullptr);

} // namespace tessavo
