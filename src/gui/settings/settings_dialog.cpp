/*
 * Builds a fixed-size settings form on a given widget, fills it from a settings file and writes
 * the edited values back. Building reads the file into the config map first and then creates one
 * editor per row from that map. Saving runs the other way, from the editors into the map under the
 * row captions and from the map to the file. A read error is remembered and blocks writing until a
 * later load reports none. Restoring defaults and saving work on the table, so setupUi must have
 * run before them.
 */
#include "gui/settings/settings_dialog.h"

#include "core/conversion/conversion_args.h"
#include "gui/icons/icon_resources.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QIntValidator>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>

#include <algorithm>

namespace tessavo::settings {

namespace {

QPushButton *make_button(QWidget *form, const char *name, int x, const QString &icon)
{
    auto *button = new QPushButton(form);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(x, 450, 93, 26);
    button->setIcon(QIcon(icon));
    return button;
}

} // namespace

// config_file is built from config_dir, so config_dir must stay declared before it. The kind is
// kept as a pointer and must outlive the dialog.
SettingsDialog::SettingsDialog(const ConversionKind &kind)
    : table_data(kind.settings_rows)
    , config_dir(tessavo::config_dir())
    , config_file(QDir(config_dir).filePath(kind.settings_file))
    , conversion_kind(&kind)
{
}

void SettingsDialog::setupUi(QWidget *widget)
{
    window = widget;
    tessavo::init_icon_resources();
    if (widget->objectName().isEmpty())
        widget->setObjectName(QStringLiteral("Form"));
    widget->resize(515, 500);
    widget->setFixedSize(515, 500);

    tableWidget = new QTableWidget(widget);
    tableWidget->setObjectName(QStringLiteral("tableWidget"));
    tableWidget->setGeometry(10, 40, 491, 371);
    tableWidget->setColumnCount(2);
    tableWidget->setRowCount(int(table_data.size()));
    tableWidget->horizontalHeader()->setVisible(false);
    tableWidget->verticalHeader()->setVisible(false);
    // Two half-width columns are wider than the framed viewport; the last
    // one takes what is left, so no horizontal scroll bar appears.
    tableWidget->setColumnWidth(0, tableWidget->width() / 2);
    tableWidget->horizontalHeader()->setStretchLastSection(true);

    // If config/ cannot be made, saving reports it.
    QDir().mkpath(config_dir);
    // Editors take their starting values from config, so it is emptied and loaded before the loop
    // below creates them.
    config.clear();
    load_settings();

    for (int row = 0; row < table_data.size(); ++row) {
        tableWidget->setItem(row, 0, new QTableWidgetItem(table_data[row].caption));
        tableWidget->setCellWidget(row, 1, create_editor(table_data[row]));
    }

    pushButton
        = make_button(widget, "pushButton", 10, QStringLiteral(":/icon/icon/移除_close.svg"));
    pushButton_1 = make_button(
        widget, "pushButton_1", 210, QStringLiteral(":/icon/icon/文档详情_doc-detail.svg"));
    pushButton_2
        = make_button(widget, "pushButton_2", 410, QStringLiteral(":/icon/icon/确定_check.svg"));
    retranslateUi(widget);

    QObject::connect(pushButton, &QPushButton::clicked, widget, &QWidget::close);
    // The widget as context drops the connection when it is destroyed; the captured this must stay
    // valid as long as the button can be clicked.
    QObject::connect(pushButton_1, &QPushButton::clicked, widget, [this] { restore_defaults(); });
    QObject::connect(pushButton_2, &QPushButton::clicked, widget, [this] { save_settings(); });
}

void SettingsDialog::retranslateUi(QWidget *widget)
{
    widget->setWindowTitle(QCoreApplication::translate("Form", conversion_kind->settings_title));
    pushButton->setText(QCoreApplication::translate("Form", "取消修改"));
    pushButton_1->setText(QCoreApplication::translate("Form", "默认"));
    pushButton_2->setText(QCoreApplication::translate("Form", "确定修改"));
}

QWidget *SettingsDialog::create_editor(const SettingsRow &row) const
{
    const QString loaded = config.value(row.caption);
    if (row.editor == RowEditor::DropDown) {
        auto *combo = new QComboBox;
        // Each item carries the value it saves.
        for (const QString &choice : row.choices)
            combo->addItem(choice, choice);
        // An unlisted value gives -1, which the max below turns into 0, the first choice.
        qsizetype index = row.choices.indexOf(loaded);
        // A row with choice_for maps a stored value to one of its choices; without a match the
        // value gets an entry of its own. A missing key skips this, so nothing is shown as
        // unknown.
        if (row.choice_for && config.contains(row.caption)) {
            const std::optional<QString> choice = row.choice_for(loaded);
            index = choice ? row.choices.indexOf(*choice) : -1;
            // Shown as it is and kept unless the user picks another choice.
            if (!choice) {
                // The label is for display only: the item data holds the raw value, which is what
                // editor_value returns. With three listed choices the new item gets index 3.
                combo->addItem(QStringLiteral("%1（未知的设置）").arg(loaded), loaded);
                index = combo->count() - 1;
            }
        }
        combo->setCurrentIndex(std::max(0, int(index)));
        return combo;
    }
    auto *edit = new QLineEdit;
    // The validator restricts typing; setText bypasses it, so a TextField row can show any loaded
    // text.
    edit->setValidator(new QIntValidator(0, 9999, edit));
    // Testing for the key keeps a value stored as empty apart from one never stored: only the
    // latter gets the default. A NumberField value that fails is_size_number leaves the field
    // blank.
    if (!config.contains(row.caption))
        edit->setText(row.default_text);
    else if (row.editor == RowEditor::TextField || tessavo::is_size_number(loaded))
        edit->setText(loaded);
    return edit;
}

// Reads the item data of a drop-down, not its label, because the two differ for an unknown value.
// A row without a known editor gives an empty string.
QString SettingsDialog::editor_value(int row) const
{
    QWidget *editor = tableWidget->cellWidget(row, 1);
    if (const auto *combo = qobject_cast<QComboBox *>(editor))
        return combo->currentData().toString();
    if (const auto *edit = qobject_cast<QLineEdit *>(editor)) {
        const bool trims
            = row < table_data.size() && table_data[row].editor == RowEditor::NumberField;
        return trims ? edit->text().trimmed() : edit->text();
    }
    return {};
}

void SettingsDialog::load_settings()
{
    // Cleared first, so that an error from an earlier load does not block saving after a
    // successful one.
    load_error.clear();
    load_dialog_settings(config_file, config, &load_error);
}

bool SettingsDialog::save_settings_to_file(QString *error)
{
    if (!load_error.isEmpty()) {
        if (error)
            *error = QStringLiteral("读取该文件时出错（%1），为免丢失其内容，没有覆盖它。")
                         .arg(load_error);
        return false;
    }
    return save_settings_file(config_file, config, error);
}

// Changes only the editors; config and the file keep their values until save_settings runs. Index
// 0 is the first listed choice, as an unknown value is appended at the end.
void SettingsDialog::restore_defaults()
{
    for (int row = 0; row < tableWidget->rowCount(); ++row) {
        QWidget *editor = tableWidget->cellWidget(row, 1);
        if (auto *combo = qobject_cast<QComboBox *>(editor))
            combo->setCurrentIndex(0);
        else if (auto *edit = qobject_cast<QLineEdit *>(editor))
            edit->setText(row < table_data.size() ? table_data[row].default_text : QString());
    }
}

void SettingsDialog::save_settings()
{
    // Only keys that have a row are written here; other entries in config stay as they are and are
    // passed on to the file with the rest.
    for (int row = 0; row < tableWidget->rowCount(); ++row) {
        const QTableWidgetItem *caption = tableWidget->item(row, 0);
        config.insert(caption ? caption->text() : QString(), editor_value(row));
    }
    QString error;
    // On failure the window stays open, so the edits are still there for another try.
    if (!save_settings_to_file(&error)) {
        const QString path = QDir::toNativeSeparators(QFileInfo(config_file).absoluteFilePath());
        QMessageBox::warning(window, QStringLiteral("警告"),
            QStringLiteral("保存配置文件失败: %1\n%2").arg(path, error));
        return;
    }
    QMessageBox::information(nullptr, QStringLiteral("成功"),
        QCoreApplication::translate("Form", conversion_kind->saved_message));
    // The message box runs its own event loop, in which the window may be destroyed; the QPointer
    // is then null.
    if (window)
        window->close();
}

} // namespace tessavo::settings
