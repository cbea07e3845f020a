#include "core/settings/engine_setting.h"

namespace tessavo {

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
    return value.trimmed().isEmpty() ? QString() : QStringLiteral("自动");
}

} // namespace tessavo
