// Runs the photo tool as the program does (termination signals handled
// through the event loop), opens the photo given as its argument and starts
// "一键清晰" on it, then waits to be ended from outside.
#include "core/app/quit_signals.h"
#include "gui/photo/photo_id_tool.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    tessavo::quit_on_termination_signals(&app);
    if (argc < 2)
        return 2;
    tessavo::PhotoIDTool window;
    window.show();
    QObject::connect(&window, &tessavo::PhotoIDTool::image_opened, &window, [&window](bool ok) {
        if (ok)
            window.process_image(tessavo::PhotoOperation::EnhanceImage);
        else
            QCoreApplication::exit(3);
    });
    window.open_image_file(QString::fromLocal8Bit(argv[1]));
    return app.exec();
}
