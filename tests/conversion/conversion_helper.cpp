// The program's main window converting the video file given as its argument,
// started as "执行" does on the video page; it then waits to be ended from
// outside.
#include "gui/conversion/file_list.h"
#include "gui/main/main_window.h"
#include "ui_home_ui.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    tessavo::MainWindow window;
    window.show();
    Ui_MainWindow *ui = window.form();
    ui->pushButton_1->click();
    tessavo::append_new_files(ui->tableWidget, {QString::fromLocal8Bit(argv[1])});
    ui->pushButton_9->click();
    return app.exec();
}
