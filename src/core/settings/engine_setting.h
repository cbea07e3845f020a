#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tessavo {

// The "增强引擎" value of config/image_settings.ini, read the same way by the
// photo tool and by the settings dialog: 自动, GPU or CPU, case and
// surrounding blanks ignored; empty or absent means 自动.
enum class EngineSetting { Auto, Gpu, Cpu };

// The setting a value names; nothing for a value that names none.
std::optional<EngineSetting> engine_setting_of(const QString &value);

// The setting a value names; one that names none counts as 自动.
EngineSetting parse_engine_setting(const QString &value);

// The settings dialog's choice for a value: "" (not set), "自动", "GPU" or
// "CPU"; nothing for a value that names no engine.
std::optional<QString> engine_setting_choice(const QString &value);

// The "增强模型" value: which network enhances. Exactly one of the texts of
// model_setting_texts() (surrounding blanks ignored); empty or absent means
// 照片（快速）.
enum class ModelSetting { PhotoFast, PhotoFine, Anime };

// "照片（快速）", "照片（精细）", "动漫", in ModelSetting's order.
QStringList model_setting_texts();

// The setting a value names; nothing for a value that names none.
std::optional<ModelSetting> model_setting_of(const QString &value);

// The settings dialog's choice for a value: "" (not set) or one of the
// texts; nothing for a value that names no model.
std::optional<QString> model_setting_choice(const QString &value);

// The "放大倍数" value: how much larger the enhanced photo is. Exactly one of
// the texts of scale_setting_texts() (surrounding blanks ignored); empty or
// absent means 自动.
enum class ScaleSetting { Auto, X1, X2, X4 };

// "自动", "1×", "2×", "4×", in ScaleSetting's order.
QStringList scale_setting_texts();

// The setting a value names; nothing for a value that names none.
std::optional<ScaleSetting> scale_setting_of(const QString &value);

// The settings dialog's choice for a value: "" (not set) or one of the
// texts; nothing for a value that names no scale.
std::optional<QString> scale_setting_choice(const QString &value);

} // namespace tessavo
