#pragma once

#include <QObject>
#include <QStringList>

class QPushButton;
class QTableWidget;

namespace tessavo {

struct ConversionKind;

// Prepares one page's file list (one column "文件详细信息", stretched, not
// editable, accepting dropped files of the kind's extensions) and wires its
// three buttons; the add button offers the kind's extensions.
void setup_table_widget(QTableWidget *table, QPushButton *add_button, QPushButton *remove_button,
    QPushButton *clear_button, const ConversionKind &kind);

// Asks for files of the kind with a file dialog and appends the ones not
// yet listed.
void add_files_filter(QTableWidget *table, const ConversionKind &kind);

// Appends each path whose exact text is not yet in the table.
void append_new_files(QTableWidget *table, const QStringList &paths);

// The texts of all rows, top to bottom.
QStringList table_files(const QTableWidget *table);

// Removes the rows selected as whole rows, from the bottom up.
void remove_selected_row(QTableWidget *table);
void clear_table(QTableWidget *table);

// Lets files be dropped on a file list from the file manager: local files
// with one of the page's extensions (in any letter case) are appended,
// duplicates skipped as in the dialog.
class FileDropFilter : public QObject
{
    Q_OBJECT

public:
    FileDropFilter(QTableWidget *table, const ConversionKind &kind);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QStringList accepted_files(const QList<QUrl> &urls) const;

    QTableWidget *table;
    const ConversionKind *kind;
};

} // namespace tessavo
