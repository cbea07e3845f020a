/*
 * Keeps a page's list of input files in a one-column table, where the row texts themselves are the
 * list and no second copy exists. Paths come in from the file dialog or from a drop on the table's
 * viewport, and both ways end in append_new_files, which leaves out those already listed.
 * table_files reads the paths back, for that check and for callers. setup_table_widget wires it
 * all up once per table and keeps a reference to the kind, which must therefore outlive the table.
 */
#include "gui/conversion/file_list.h"

#include "core/conversion/conversion_kind.h"

#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>

namespace tessavo {

namespace {

// The lists hang a few pixels off their page's left edge, where the row
// numbers would be cut: the number column is made that much wider and its
// numbers right-aligned, so they show whole and the list stays in place.
void keep_row_numbers_on_page(QTableWidget *table)
{
    // A table at x = -7 hangs by 7 pixels, one at x = 5 by 0. It is measured once, so the table
    // must already be in its place on the page.
    const int hanging = std::max(0, -table->x());
    QHeaderView *numbers = table->verticalHeader();
    numbers->setDefaultAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const auto widen = [table, numbers, hanging] {
        // The size hint is taken anew on each call and the overhang added to it, so repeated calls
        // do not add up. The layout is then redone to make the table use the new width.
        numbers->setMinimumWidth(numbers->sizeHint().width() + hanging);
        table->doItemsLayout();
    };
    widen();
    // More digits make a wider column.
    QAbstractItemModel *model = table->model();
    QObject::connect(model, &QAbstractItemModel::rowsInserted, numbers, widen);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, numbers, widen);
    QObject::connect(model, &QAbstractItemModel::modelReset, numbers, widen);
}

} // namespace

void setup_table_widget(QTableWidget *table, QPushButton *add_button, QPushButton *remove_button,
    QPushButton *clear_button, const ConversionKind &kind)
{
    table->setColumnCount(1);
    table->setHorizontalHeaderLabels({QObject::tr("文件详细信息")});
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    keep_row_numbers_on_page(table);

    // Drag and drop events of an item view arrive at its viewport, so both the permission and the
    // filter belong there. The filter makes itself a child of the table and is freed with it.
    table->viewport()->setAcceptDrops(true);
    table->viewport()->installEventFilter(new FileDropFilter(table, kind));

    QObject::connect(add_button, &QPushButton::clicked, table,
        [table, &kind] { add_files_filter(table, kind); });
    QObject::connect(
        remove_button, &QPushButton::clicked, table, [table] { remove_selected_row(table); });
    QObject::connect(clear_button, &QPushButton::clicked, table, [table] { clear_table(table); });
}

void add_files_filter(QTableWidget *table, const ConversionKind &kind)
{
    QFileDialog dialog(table->window());
    dialog.setFileMode(QFileDialog::ExistingFiles);
    const QStringList filters = kind.name_filters();
    dialog.setNameFilters(filters);
    // Needs at least one filter from the kind, as first() must not be called on an empty list.
    dialog.selectNameFilter(filters.first());
    if (dialog.exec() != QDialog::Accepted)
        return;
    append_new_files(table, dialog.selectedFiles());
}

// The list of known paths grows along with the table, so repeats within paths are caught as well:
// with /a listed, adding /a, /b, /b appends a single row for /b.
void append_new_files(QTableWidget *table, const QStringList &paths)
{
    QStringList listed = table_files(table);
    for (const QString &path : paths) {
        if (listed.contains(path))
            continue;
        const int row = table->rowCount();
        table->insertRow(row);
        table->setItem(row, 0, new QTableWidgetItem(path));
        listed.append(path);
    }
}

QStringList table_files(const QTableWidget *table)
{
    QStringList files;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *item = table->item(row, 0);
        // A row without an item gives an empty text instead of being left out, so positions in the
        // result match row numbers.
        files.append(item ? item->text() : QString());
    }
    return files;
}

// With rows 1 and 3 selected, 3 goes first and 1 is still right; the other way round, old row 3
// would have become row 2. The numbers are copied because removing rows changes the selection
// being read.
void remove_selected_row(QTableWidget *table)
{
    QList<int> rows;
    for (const QModelIndex &index : table->selectionModel()->selectedRows())
        rows.append(index.row());
    // Highest first, so the numbers still to go stay valid.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    for (const int row : rows)
        table->removeRow(row);
}

void clear_table(QTableWidget *table)
{
    while (table->rowCount() > 0)
        table->removeRow(0);
}

FileDropFilter::FileDropFilter(QTableWidget *table, const ConversionKind &kind)
    : QObject(table)
    , table(table)
    , kind(&kind)
{
}

// Returning true for drags and drops keeps the table's own handling from seeing them. One usable
// file is enough to accept a drag.
bool FileDropFilter::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so this cast fits both cases.
        auto *drag = static_cast<QDragMoveEvent *>(event);
        const QMimeData *mime = drag->mimeData();
        if (mime && mime->hasUrls() && !accepted_files(mime->urls()).isEmpty())
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const QMimeData *mime = drop->mimeData();
        const QStringList files = mime ? accepted_files(mime->urls()) : QStringList();
        append_new_files(table, files);
        // Judged by the usable files, not by the rows added, so a drop of files already listed is
        // still accepted.
        if (files.isEmpty())
            drop->ignore();
        else
            drop->acceptProposedAction();
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

QStringList FileDropFilter::accepted_files(const QList<QUrl> &urls) const
{
    QStringList files;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QFileInfo info(url.toLocalFile());
        // isFile() turns away folders and paths that do not exist, even if their name has a
        // fitting extension.
        if (info.isFile() && kind->accepts(info.fileName()))
            files.append(info.absoluteFilePath());
    }
    return files;
}

} // namespace tessavo
