#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace tessavo {

// The config/*.ini format: UTF-8 key=value lines ending in LF, CRLF or a lone
// CR; a byte-order mark at the very start of the file is skipped (one only:
// a U+FEFF after it belongs to the first key). A file that is not valid UTF-8 is
// reported as a read error, never decoded with replacement characters, so a
// caller can refuse to overwrite it. Writers go through QSaveFile.

// Settings map: key text to value text, kept in order of first insertion.
// Setting a key that is already present replaces only its value.
class SettingsMap
{
public:
    using Entry = QPair<QString, QString>;

    bool contains(const QString &key) const;
    QString value(const QString &key, const QString &fallback = {}) const;
    void insert(const QString &key, const QString &value);
    void clear();
    bool is_empty() const { return ordered_entries.isEmpty(); }
    qsizetype size() const { return ordered_entries.size(); }
    const QList<Entry> &entries() const { return ordered_entries; }
    // The same map without the entries whose value is empty ("not set").
    SettingsMap without_empty_values() const;

    friend bool operator==(const SettingsMap &a, const SettingsMap &b)
    {
        return a.ordered_entries == b.ordered_entries;
    }

private:
    QList<Entry> ordered_entries;
    // Key to position in ordered_entries, so reading stays linear in the key count.
    QHash<QString, qsizetype> index;
};

// Paths relative to the working directory at the moment of access.
QString config_dir(); // "config"
QString ui_color_file_path(); // "config/ui_color.ini"

// Dialog reader: every key=value line, empty values kept. A missing file
// leaves the map unchanged. Returns false (with a reason) when the file exists
// but cannot be read or is not valid UTF-8; the map is then left unchanged.
bool load_dialog_settings(const QString &path, SettingsMap &map, QString *error = nullptr);

// Conversion reader: the dialog reader's map without its empty values, so a
// key the dialog shows unset is unset for the conversion too. A missing file
// gives an empty map; an unreadable or invalid one gives an empty map and a
// reason in error.
SettingsMap read_config(const QString &path, QString *error = nullptr);

// Skin reader: the value of the first line starting with "ui_color=", trimmed;
// nothing when there is no such line, its value is empty, or the file is
// missing, unreadable or not valid UTF-8.
std::optional<QString> read_ui_color_config(const QString &path = ui_color_file_path());

// Dialog writer: rewrites the file from the map, one key=value line each.
// Atomic, full disks included: on failure the old file stays intact and
// error says why.
bool save_settings_file(const QString &path, const SettingsMap &map, QString *error = nullptr);

// Skin writer: the single line "ui_color=" + value. Does not create config/.
bool update_ui_color(
    const QString &value, QString *error = nullptr, const QString &path = ui_color_file_path());

} // namespace tessavo
