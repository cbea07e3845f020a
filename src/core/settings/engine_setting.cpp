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

QStringList model_setting_texts()
{
    return {QStringLiteral("照片（快速）"), QStringLiteral("照片（精细）"), QStringLiteral("动漫")};
}

std::optional<ModelSetting> model_setting_of(const QString &value)
{
    const QString v = value.trimmed();
    if (v.isEmpty())
        return ModelSetting::PhotoFast;
    const qsizetype index = model_setting_texts().indexOf(v);
    if (index < 0)
        return std::nullopt;
    return ModelSetting(index);
}

std::optional<QString> model_setting_choice(const QString &value)
{
    if (!model_setting_of(value))
        return std::nullopt;
    return value.trimmed();
}

QStringList scale_setting_texts()
{
    return {
        QStringLiteral("自动"), QStringLiteral("1×"), QStringLiteral("2×"), QStringLiteral("4×")};
}

std::optional<ScaleSetting> scale_setting_of(const QString &value)
{
    const QString v = value.trimmed();
    if (v.isEmpty())
        return ScaleSetting::Auto;
    const qsizetype index = scale_setting_texts().indexOf(v);
    if (index < 0)
        return std::nullopt;
    return ScaleSetting(index);
}

std::optional<QString> scale_setting_choice(const QString &value)
{
    if (!scale_setting_of(value))
        return std::nullopt;
    return value.trimmed();
}

} // namespace tessavo
