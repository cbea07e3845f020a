#pragma once

#include <QString>

class QWidget;

namespace tessavo {

// Shows a directory in the desktop's file manager ("xdg-open", or "open" on
// macOS) and waits for the opener to return. When it cannot be started or
// ends with a non-zero status, a warning box (title "警告") shows
// warning_prefix followed by what went wrong. Returns true on success.
bool open_folder_in_file_manager(
    QWidget *parent, const QString &directory, const QString &warning_prefix);

} // namespace tessavo
