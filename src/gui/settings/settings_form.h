#pragma once

#include "settings/settings_kinds.h"

#include "settings/settings_file.h"

#include <QPointer>
#include <QString>

class QPushButton;
class QTableWidget;
class QWidget;

namespace tessavo::settings {

/// The form of the video, audio and image settings dialogs: a two-column
/// table of rows (caption, editor) built from a SettingsKind onto a plain
/// top-level widget, loading its config/ file when built and writing it back
/// on "确定修改". Built in code so one class serves all three dialogs.
class Ui_Form
{
public:
    explicit Ui_Form(const SettingsKind &kind);

    void setupUi(QWidget *Form);
    void retranslateUi(QWidget *Form);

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

    SettingsKind m_kind;
    QPointer<QWidget> m_form;
    // Why the file could not be read; such a file is never overwritten.
    QString m_load_error;
};

} // namespace tessavo::settings
