#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tessavo::settings {

// How a row's value is edited and how its text field treats what it shows.
enum class RowEditor {
    DropDown, // only the listed choices; the first (empty) one means "not set"
    NumberField, // shows a loaded value only if it is digits within 0 to 9999; saved trimmed
    TextField, // shows a loaded value unchanged; saved as typed
};

/// One row of a settings dialog: the caption is also the settings key.
struct SettingsRow
{
    QString caption;
    RowEditor editor = RowEditor::DropDown;
    QStringList choices; // drop-down only, in order
    QString default_text; // text fields only
};

/// What tells the video, audio and image dialogs apart.
struct SettingsKind
{
    const char *title; // window title, translated under "Form"
    const char *saved_message; // shown after a successful save
    QString file_name; // inside config/
    QList<SettingsRow> rows;
};

const SettingsKind &video_settings();
const SettingsKind &music_settings();
const SettingsKind &image_settings();

} // namespace tessavo::settings
