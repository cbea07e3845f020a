// The settings readers and writers on arbitrary file content: both readers
// accept and refuse the same files and agree on every non-empty value, and
// whatever was read is written back and read again unchanged.
#include "fuzz_support.h"

#include "core/settings/settings_file.h"

using namespace tessavo;
using tessavo::fuzz::scratch_path;

namespace {

void check_readers_agree(const QString &path, SettingsMap &dialog, bool &readable)
{
    QString dialog_error;
    readable = load_dialog_settings(path, dialog, &dialog_error);
    FUZZ_CHECK(readable == dialog_error.isEmpty());
    QString config_error;
    const SettingsMap config = read_config(path, &config_error);
    FUZZ_CHECK(readable == config_error.isEmpty());
    if (!readable) {
        FUZZ_CHECK(dialog.is_empty() && config.is_empty());
        return;
    }
    // The conversion reader skips empty values; otherwise the last line of a
    // key wins in both.
    for (const SettingsMap::Entry &entry : config.entries())
        FUZZ_CHECK(dialog.contains(entry.first));
    for (const SettingsMap::Entry &entry : dialog.entries()) {
        if (!entry.second.isEmpty())
            FUZZ_CHECK(config.value(entry.first) == entry.second);
    }
}

void check_map_round_trip(const SettingsMap &map)
{
    const QString path = scratch_path(QStringLiteral("saved.ini"));
    QString error;
    FUZZ_CHECK(save_settings_file(path, map, &error));
    SettingsMap again;
    FUZZ_CHECK(load_dialog_settings(path, again, &error));
    FUZZ_CHECK(again == map);
}

// The input's first line as a skin value comes back trimmed, or as nothing
// when it is blank.
void check_skin_round_trip(const QByteArray &bytes)
{
    QString value = QString::fromUtf8(bytes);
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'\n' || value[i] == u'\r') {
            value.truncate(i);
            break;
        }
    }
    const QString path = scratch_path(QStringLiteral("ui_color.ini"));
    QString error;
    FUZZ_CHECK(update_ui_color(value, &error, path));
    const std::optional<QString> read = read_ui_color_config(path);
    const QString expected = value.trimmed();
    if (expected.isEmpty())
        FUZZ_CHECK(!read.has_value());
    else
        FUZZ_CHECK(read.has_value() && *read == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = fuzz::to_bytes(data, size);
    const QString path = scratch_path(QStringLiteral("input.ini"));
    fuzz::write_file(path, bytes);

    SettingsMap map;
    bool readable = false;
    check_readers_agree(path, map, readable);
    if (readable)
        check_map_round_trip(map);
    read_ui_color_config(path);
    check_skin_round_trip(bytes);
    return 0;
}
