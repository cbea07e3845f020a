/*
 * Supplies the skin choices and prepares the settings file they are stored in. A colour stays
 * plain "r, g, b" text all the way from the table into the style sheet, so an entry must already
 * be in the form rgb() accepts. Preparing the file doesn't use the table: it settles the directory
 * first, then the file, and stops at the first obstacle.
 */
#include "core/app/skins.h"

#include "core/settings/settings_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tessavo {

const QList<Skin> &skins()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const QList<Skin> table {
        {QStringLiteral("action"), QStringLiteral("护眼绿"), QStringLiteral("237, 255, 228"),
            QStringLiteral("皮肤已修改为护眼绿，需重启应用后生效.")},
        {QStringLiteral("action_1"), QStringLiteral("杏仁黄"), QStringLiteral("250, 248, 223"),
            QStringLiteral("皮肤已修改为杏仁黄，需重启应用后生效.")},
        {QStringLiteral("action_2"), QStringLiteral("淡蓝梦幻"), QStringLiteral("212, 231, 246"),
            QStringLiteral("皮肤已修改为淡蓝梦幻，需重启应用后生效.")},
        {QStringLiteral("action_3"), QStringLiteral("石青灰"), QStringLiteral("112, 122, 111"),
            QStringLiteral("皮肤已修改为石青灰，需重启应用后生效.")},
        {QStringLiteral("action_4"), QStringLiteral("珍珠白"), QStringLiteral("255, 255, 255"),
            QStringLiteral("皮肤已修改为珍珠白，需重启应用后生效.")},
    };
    return table;
}

QString skin_style_sheet(const QString &color)
{
    // "237, 255, 228" gives "background-color: rgb(237, 255, 228);". The colour is not checked.
    return QStringLiteral("background-color: rgb(") + color + QStringLiteral(");");
}

bool ensure_skin_file(QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };

    const QString dir = config_dir();
    const QFileInfo dir_info(dir);
    if (dir_info.exists() && !dir_info.isDir())
        return fail(QStringLiteral("%1 已存在，但不是目录").arg(dir_info.absoluteFilePath()));
    // mkdir() makes a single level, so the parent directory has to exist.
    if (!dir_info.exists() && !QDir().mkdir(dir))
        return fail(QStringLiteral("无法创建目录 %1").arg(dir_info.absoluteFilePath()));

    const QString path = ui_color_file_path();
    if (QFileInfo::exists(path))
        return true;
    // NewOnly: a file that appeared meanwhile is someone's settings, keep it.
    QFile file(path);
    // Opening is enough to create the file; it stays empty and is closed when file goes out of
    // scope.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return fail(QStringLiteral("无法创建文件 %1: %2")
                        .arg(QFileInfo(path).absoluteFilePath(), file.errorString()));
    return true;
}

} // namespace tessavo
