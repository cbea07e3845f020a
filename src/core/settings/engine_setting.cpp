/*
 * Turns settings texts into enum values and into the texts the dialog shows, with an empty
 * optional for a text that names nothing. Engine values go through direct comparisons that ignore
 * case and accept "auto" as well as 自动, while model and scale values are looked up in a list whose
 * order stands for the enum's order. A blank value parses to the default, yet the dialog functions
 * hand it back as an empty text, so unset stays distinct from a chosen default.
 */
#include "core/settings/engine_setting.h"

namespace tessavo {

namespace {

// Where VALUE (blanks around ignored) stands among TEXTS; not set is the
// first text, the default.
std::optional<qsizetype> listed_choice(const QStringList &texts, const QString &value)
{
    const QString v = value.trimmed();
    if (v.isEmpty())
        return 0;
    const qsizetype index = texts.indexOf(v);
    return index < 0 ? std::nullopt : std::optional(index);
}

// The position is cast straight to the enum, so texts and enumerators must be added, removed or
// reordered together: "4×" is at position 3, which is ScaleSetting::X4.
template<typename Setting>
std::optional<Setting> listed_setting(const QStringList &texts, const QString &value)
{
    const std::optional<qsizetype> index = listed_choice(texts, value);
    return index ? std::optional(Setting(*index)) : std::nullopt;
}

// The value as the dialog shows it, or nothing for a text it does not list.
std::optional<QString> listed_text(const QStringList &texts, const QString &value)
{
    // A blank passes as position 0, but what comes back is the trimmed value, not the first text.
    return listed_choice(texts, value) ? std::optional(value.trimmed()) : std::nullopt;
}

} // namespace

std::optional<EngineSetting> engine_setting_of(const QString &value)
{
    const QString v = value.trimmed();
    if (v.isEmpty() || v == QStringLiteral("自动")
        || v.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0)
        return EngineSetting::Auto;
    if (v.compare(QLatin1String("GPU"), Qt::CaseInsensitive) == 0)
        return EngineSetting::Gpu;
    if (v.compare(QLatin1String("CPU"), Qt::CaseInsensitive) == 0)
        return EngineSetting::Cpu;
    return std::nullopt;
}

EngineSetting parse_engine_setting(const QString &value)
{
    return engine_setting_of(value).value_or(EngineSetting::Auto);
}

std::optional<QString> engine_setting_choice(const QString &value)
{
    const std::optional<EngineSetting> setting = engine_setting_of(value);
    if (!setting)
        return std::nullopt;
    switch (*setting) {
    case EngineSetting::Gpu:
        return QStringLiteral("GPU");
    case EngineSetting::Cpu:
        return QStringLiteral("CPU");
    case EngineSetting::Auto:
        break;
    }
    // Spellings such as " AUTO " come back as 自动, while a blank one stays empty.
    return value.trimmed().isEmpty() ? QString() : QStringLiteral("自动");
}

QStringList model_setting_texts()
{
    return {QStringLiteral("照片（快速）"), QStringLiteral("照片（精细）"), QStringLiteral("动漫")};
}

std::optional<ModelSetting> model_setting_of(const QString &value)
{
    return listed_setting<ModelSetting>(model_setting_texts(), value);
}

std::optional<QString> model_setting_choice(const QString &value)
{
    return listed_text(model_setting_texts(), value);
}

QStringList scale_setting_texts()
{
    return {
        QStringLiteral("自动"), QStringLiteral("1×"), QStringLiteral("2×"), QStringLiteral("4×")};
}

std::optional<ScaleSetting> scale_setting_of(const QString &value)
{
    return listed_setting<ScaleSetting>(scale_setting_texts(), value);
}

std::optional<QString> scale_setting_choice(const QString &value)
{
    return listed_text(scale_setting_texts(), value);
}

} // namespace tessavo
