#include "settings/settings_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>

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

// Lines end at LF, CRLF or a lone CR.
QList<QStringView> split_lines(QStringView text)
{
    QList<QStringView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\n' && c != u'\r')
            continue;
        lines.append(text.sliced(start, i - start));
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.append(text.sliced(start));
    return lines;
}

void parse_entries(QStringView text, SettingsMap &map, bool keep_empty_values)
{
    for (const QStringView line : split_lines(text)) {
        const QStringView trimmed = line.trimmed();
        const qsizetype eq = trimmed.indexOf(u'=');
        if (eq < 0)
            continue;
        const QStringView value = trimmed.sliced(eq + 1).trimmed();
        if (value.isEmpty() && !keep_empty_values)
            continue;
        map.insert(trimmed.first(eq).trimmed().toString(), value.toString());
    }
}

bool write_atomically(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    ok = ok && file.write(bytes) == bytes.size();
    ok = ok && file.commit();
    if (!ok) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
    }
    return ok;
}

} // namespace

bool SettingsMap::contains(const QString &key) const
{
    return std::any_of(
        m_entries.cbegin(), m_entries.cend(), [&key](const Entry &e) { return e.first == key; });
}

QString SettingsMap::value(const QString &key, const QString &fallback) const
{
    for (const Entry &e : m_entries) {
        if (e.first == key)
            return e.second;
    }
    return fallback;
}

void SettingsMap::insert(const QString &key, const QString &value)
{
    for (Entry &e : m_entries) {
        if (e.first == key) {
            e.second = value;
            return;
        }
    }
    m_entries.append({key, value});
}

void SettingsMap::clear()
{
    m_entries.clear();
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
    parse_entries(file.text, map, true);
    return true;
}

SettingsMap read_config(const QString &path, QString *error)
{
    SettingsMap map;
    const FileText file = read_text(path);
    if (!file.error.isEmpty()) {
        if (error)
            *error = file.error;
        return map;
    }
    parse_entries(file.text, map, false);
    return map;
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
    for (const SettingsMap::Entry &e : map.entries())
        text += e.first + u'=' + e.second + u'\n';
    return write_atomically(path, text.toUtf8(), error);
}

bool update_ui_color(const QString &value, QString *error, const QString &path)
{
    return write_atomically(path, QString(skin_key_prefix + value + u'\n').toUtf8(), error);
}

} // namespace tessavo
