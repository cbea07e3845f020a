/*
 * Lays out a settings table with three buttons on a given widget and moves values between a
 * settings file, the config map and the row editors. setupUi loads the map and then creates the
 * editors from it; save_settings collects the editors into the map and hands it to the file
 * writer. The caption links a row to its map entry in both directions. The outcome of the last
 * load decides whether writing is allowed.
 */
#include "settings/settings_form.h"

#include "conversion/conversion_args.h"
#include "icons/icon_resources.h"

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

// The kind is copied, so the argument need not outlive the form, but its title and message are
// plain pointers whose text must. m_kind is declared last of these members, which is why the file
// name is taken from the parameter.
Ui_Form::Ui_Form(const SettingsKind &kind)
    : table_data(kind.rows)
    , config_dir(tessavo::config_dir())
    , config_file(QDir(config_dir).filePath(kind.file_name))
    , m_kind(kind)
{
}

void Ui_Form::setupUi(QWidget *Form)
{
    // Held in a QPointer, which turns null when the widget is destroyed; save_settings relies on
    // this.
    m_form = Form;
    tessavo::init_icon_resources();
    if (Form->objectName().isEmpty())
        Form->setObjectName(QStringLiteral("Form"));
    Form->resize(515, 500);
    Form->setFixedSize(515, 500);

    tableWidget = new QTableWidget(Form);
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
    config.clear();
    load_settings();

    // Runs after load_settings because create_editor reads config. The table takes ownership of
    // the items and editors, so nothing here deletes them.
    for (int row = 0; row < table_data.size(); ++row) {
        tableWidget->setItem(row, 0, new QTableWidgetItem(table_data[row].caption));
        tableWidget->setCellWidget(row, 1, create_editor(table_data[row]));
    }

    pushButton = make_button(Form, "pushButton", 10, QStringLiteral(":/icon/icon/移除_close.svg"));
    pushButton_1 = make_button(
        Form, "pushButton_1", 210, QStringLiteral(":/icon/icon/文档详情_doc-detail.svg"));
    pushButton_2
        = make_button(Form, "pushButton_2", 410, QStringLiteral(":/icon/icon/确定_check.svg"));
    retranslateUi(Form);

    QObject::connect(pushButton, &QPushButton::clicked, Form, &QWidget::close);
    QObject::connect(pushButton_1, &QPushButton::clicked, Form, [this] { restore_defaults(); });
    QObject::connect(pushButton_2, &QPushButton::clicked, Form, [this] { save_settings(); });
}

void Ui_Form::retranslateUi(QWidget *Form)
{
    Form->setWindowTitle(QCoreApplication::translate("Form", m_kind.title));
    pushButton->setText(QCoreApplication::translate("Form", "取消修改"));
    pushButton_1->setText(QCoreApplication::translate("Form", "默认"));
    pushButton_2->setText(QCoreApplication::translate("Form", "确定修改"));
}

QWidget *Ui_Form::create_editor(const SettingsRow &row) const
{
    const QString loaded = config.value(row.caption);
    if (row.editor == RowEditor::DropDown) {
        auto *combo = new QComboBox;
        combo->addItems(row.choices);
        // With the choices "", "23.5", "30", a loaded "30" selects index 2. A value not in the
        // list gives -1, raised to 0, the empty choice.
        combo->setCurrentIndex(std::max(0, int(row.choices.indexOf(loaded))));
        return combo;
    }
    auto *edit = new QLineEdit;
    edit->setValidator(new QIntValidator(0, 9999, edit));
    // The default is used only when the key is absent; a stored empty text does not bring it back.
    // A NumberField shows a loaded value only if is_size_number accepts it and otherwise starts
    // blank.
    if (!config.contains(row.caption))
        edit->setText(row.default_text);
    else if (row.editor == RowEditor::TextField || tessavo::is_size_number(loaded))
        edit->setText(loaded);
    return edit;
}

// Here the visible text of a drop-down is the value to save, so the choices must be exactly the
// strings meant for the file.
QString Ui_Form::editor_value(int row) const
{
    QWidget *editor = tableWidget->cellWidget(row, 1);
    if (const auto *combo = qobject_cast<QComboBox *>(editor))
        return combo->currentText();
    if (const auto *edit = qobject_cast<QLineEdit *>(editor)) {
        // Only number fields are trimmed. The range check guards table_data, a public list that
        // can differ in length from the table.
        const bool trims
            = row < table_data.size() && table_data[row].editor == RowEditor::NumberField;
        return trims ? edit->text().trimmed() : edit->text();
    }
    return {};
}

void Ui_Form::load_settings()
{
    // Reset before reading, since a message left from an earlier load would make
    // save_settings_to_file refuse.
    m_load_error.clear();
    load_dialog_settings(config_file, config, &m_load_error);
}

// Returns false without touching the file if the last load failed. The error pointer may be null,
// in which case the reason is not reported.
bool Ui_Form::save_settings_to_file(QString *error)
{
    if (!m_load_error.isEmpty()) {
        if (error)
            *error = QStringLiteral("读取该文件时出错（%1），为免丢失其内容，没有覆盖它。")
                         .arg(m_load_error);
        return false;
    }
    return save_settings_file(config_file, config, error);
}

// Touches the editors alone, so closing the window afterwards leaves the file as it was. Choosing
// index 0 relies on the neutral choice being listed first.
void Ui_Form::restore_defaults()
{
    for (int row = 0; row < tableWidget->rowCount(); ++row) {
        QWidget *editor = tableWidget->cellWidget(row, 1);
        if (auto *combo = qobject_cast<QComboBox *>(editor))
            combo->setCurrentIndex(0);
        else if (auto *edit = qobject_cast<QLineEdit *>(editor))
            edit->setText(row < table_data.size() ? table_data[row].default_text : QString());
    }
}

void Ui_Form::save_settings()
{
    // config is updated before the write is tried, so it holds the edited values even when saving
    // fails.
    for (int row = 0; row < tableWidget->rowCount(); ++row) {
        const QTableWidgetItem *caption = tableWidget->item(row, 0);
        config.insert(caption ? caption->text() : QString(), editor_value(row));
    }
    QString error;
    if (!save_settings_to_file(&error)) {
        const QString path = QDir::toNativeSeparators(QFileInfo(config_file).absoluteFilePath());
        QMessageBox::warning(m_form, QStringLiteral("警告"),
            QStringLiteral("保存配置文件失败: %1\n%2").arg(path, error));
        return;
    }
    // The message has no parent and blocks until dismissed. The form may be gone by then, hence
    // the check before closing it.
    QMessageBox::information(
        nullptr, QStringLiteral("成功"), QCoreApplication::translate("Form", m_kind.saved_message));
    if (m_form)
        m_form->close();
}

} // namespace tessavo::settings
