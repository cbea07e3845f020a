/*
 * Supplies the texts, file names and rows that define three settings forms. Each definition is a
 * function-local static, built on the first call and shared by reference afterwards. Small helpers
 * build the rows from UTF-8 literals.
 */
#include "settings/settings_kinds.h"

#include <QCoreApplication>

namespace tessavo::settings {

namespace {

SettingsRow drop_down(const char *caption, const QStringList &choices)
{
    return {QString::fromUtf8(caption), RowEditor::DropDown, choices, {}};
}

// Choices and default text stay empty, so a key missing from the file shows as a blank field.
SettingsRow field(const char *caption, RowEditor editor)
{
    return {QString::fromUtf8(caption), editor, {}, {}};
}

QStringList choices(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

// Shared by the video and audio rows so that both offer the same values.
QStringList volume_choices()
{
    return choices({"", "0", "1.25", "1.5", "1.75", "2.0", "2.5", "3.0", "4.0"});
}

} // namespace

const SettingsKind &video_settings()
{
    // QT_TRANSLATE_NOOP only marks the text for translation; the lookup happens when it is shown
    // and must use the same "Form" context.
    static const SettingsKind kind {
        QT_TRANSLATE_NOOP("Form", "视频高级配置"),
        QT_TRANSLATE_NOOP("Form", "视频设置已保存!"),
        QStringLiteral("video_settings.ini"),
        {
            drop_down("crf", choices({"", "23.5", "30", "40", "50"})),
            drop_down("视频帧数(fps)", choices({"", "30", "60", "90", "120"})),
            drop_down("视频编码", choices({"", "libx264", "libx265"})),
            drop_down("音量", volume_choices()),
            field("宽度", RowEditor::NumberField),
            field("高度", RowEditor::NumberField),
        },
    };
    return kind;
}

const SettingsKind &music_settings()
{
    // Captions double as keys in the file, so a renamed caption no longer finds its stored value.
    static const SettingsKind kind {
        QT_TRANSLATE_NOOP("Form", "音频高级配置"),
        QT_TRANSLATE_NOOP("Form", "音频设置已保存!"),
        QStringLiteral("music_settings.ini"),
        {
            drop_down("采样率(Hz)",
                choices({"", "48000", "44100", "32000", "24000", "16000", "12000", "8000"})),
            drop_down("比特率(kbps)", choices({"", "320", "256", "192", "128", "96"})),
            drop_down("音量", volume_choices()),
        },
    };
    return kind;
}

const SettingsKind &image_settings()
{
    // As text fields, these rows show a loaded 12000 unchanged, while the number fields of the
    // video form leave it blank.
    static const SettingsKind kind {
        QT_TRANSLATE_NOOP("Form", "图片高级配置"),
        QT_TRANSLATE_NOOP("Form", "图片设置已保存!"),
        QStringLiteral("image_settings.ini"),
        {
            field("宽度", RowEditor::TextField),
            field("高度", RowEditor::TextField),
        },
    };
    return kind;
}

} // namespace tessavo::settings
