#include "core/settings/settings_file.h"

#include "core/app/save_file.h"
#include "core/text/lines.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace tessavo {

namespace {

const QLatin1StringView skin_key_prefix("ui_color=");

// What reading a settings file gave: no file, its text, or why it failed.
struct FileText
{
    bool exists = false;
    QString text;
    QString error;
};

FileText read_text(const QString &path)
{
    FileText result;
    if (!QFileInfo::exists(path))
        return result;
    result.exists = true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = file.errorString();
        return result;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.error = file.errorString();
        return result;
    }
    // Stateless: a sequence cut off at the end of the file counts as an error.
    // The decoder drops a leading byte-order mark.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        // Refused rather than decoded with replacement characters, so a later
        // save can never turn the user's bytes into U+FFFD.
        result.error = QStringLiteral("文件不是有效的 UTF-8 文本");
        return result;
    }
    result.text = std::move(text);
    return result;
}

void parse_entries(QStringView text, SettingsMap &map)
{
    for (const QStringView line : split_lines(text)) {
        const QStringView trimmed = line.trimmed();
        const qsizetype eq = trimmed.indexOf(u'=');
        if (eq < 0)
            continue;
        map.insert(
            trimmed.first(eq).trimmed().toString(), trimmed.sliced(eq + 1).trimmed().toString());
    }
}

} // namespace

bool SettingsMap::contains(const QString &key) const
{
    return index.contains(key);
}

QString SettingsMap::value(const QString &key, const QString &fallback) const
{
    const auto at = index.constFind(key);
    return at == index.cend() ? fallback : ordered_entries.at(*at).second;
}

void SettingsMap::insert(const QString &key, const QString &value)
{
    const auto at = index.constFind(key);
    if (at != index.cend()) {
        ordered_entries[*at].second = value;
        return;
    }
    index.insert(key, ordered_entries.size());
    ordered_entries.append({key, value});
}

void SettingsMap::clear()
{
    ordered_entries.clear();
    index.clear();
}

SettingsMap SettingsMap::without_empty_values() const
{
    SettingsMap kept;
    for (const Entry &e : ordered_entries) {
        if (!e.second.isEmpty())
            kept.insert(e.first, e.second);
    }
    return kept;
}

QString config_dir()
{
    return QStringLiteral("config");
}

QString ui_color_file_path()
{
    return config_dir() + QStringLiteral("/ui_color.ini");
}

bool load_dialog_settings(const QString &path, SettingsMap &map, QString *error)
{
    const FileText file = read_text(path);
    if (!file.error.isEmpty()) {
        if (error)
            *error = file.error;
        return false;
    }
    parse_entries(file.text, map);
    return true;
}

SettingsMap read_config(const QString &path, QString *error)
{
    // The dialog's reader, so both see one file alike: a later empty line
    // unsets a key for the conversion just as the dialog shows it unset.
    SettingsMap map;
    if (!load_dialog_settings(path, map, error))
        return {};
    return map.without_empty_values();
}

std::optional<QString> read_ui_color_config(const QString &path)
{
    // An unreadable skin file means the default look, like a missing one.
    const FileText file = read_text(path);
    for (const QStringView line : split_lines(file.text)) {
        const QStringView trimmed = line.trimmed();
        if (!trimmed.startsWith(skin_key_prefix))
            continue;
        const QStringView value = trimmed.sliced(skin_key_prefix.size()).trimmed();
        if (value.isEmpty())
            return std::nullopt;
        return value.toString();
    }
    return std::nullopt;
}

bool save_settings_file(const QString &path, const SettingsMap &map, QString *error)
{
    QString text;
    // A key that starts with U+FEFF would otherwise put one at the start of
    // the file, where every reader skips it as a byte-order mark.
    if (!map.is_empty() && map.entries().constFirst().first.startsWith(QChar(0xFEFF)))
        text += QChar(0xFEFF);
    for (const SettingsMap::Entry &e : map.entries())
        text += e.first + u'=' + e.second + u'\n';
    return write_file_atomically(path, text.toUtf8(), error);
}

bool update_ui_color(const QString &value, QString *error, const QString &path)
{
    return write_file_atomically(path, QString(skin_key_prefix + value + u'\n').toUtf8(), error);
}

} // namespace tessavo
