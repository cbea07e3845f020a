#include "main/main_window.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // The X11 platform plugin is used even under Wayland.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    return app.exec();
}
