#pragma once

#include "core/conversion/conversion_kind.h"
#include "core/settings/settings_file.h"

#include <QPointer>
#include <QString>

class QPushButton;
class QTableWidget;
class QWidget;

namespace tessavo::settings {

// The settings dialog of a conversion kind: a two-column table of the
// kind's settings rows (caption, editor) built onto a plain top-level
// widget, loading its config/ file when built and writing it back on
// "确定修改". Built in code so one class serves every kind with settings.
class SettingsDialog
{
public:
    explicit SettingsDialog(const ConversionKind &kind);

    void setupUi(QWidget *widget);
    void retranslateUi(QWidget *widget);

    void load_settings();
    bool save_settings_to_file(QString *error = nullptr);
    void restore_defaults();
    void save_settings();

    QList<SettingsRow> table_data;
    QString config_dir;
    QString config_file;
    SettingsMap config;

    QTableWidget *tableWidget = nullptr;
    QPushButton *pushButton = nullptr;
    QPushButton *pushButton_1 = nullptr;
    QPushButton *pushButton_2 = nullptr;

private:
    QWidget *create_editor(const SettingsRow &row) const;
    QString editor_value(int row) const;

    const ConversionKind *conversion_kind;
    QPointer<QWidget> window;
    // Why the file could not be read; such a file is never overwritten.
    QString load_error;
};

} // namespace tessavo::settings
