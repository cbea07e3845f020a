// Runs the photo tool as the program does (termination signals handled
// through the event loop) and starts a job, then waits to be ended from
// outside. "sigterm_helper PHOTO" opens the photo and starts "一键清晰" on
// it; "sigterm_helper --batch OUTPUT_DIR PHOTO..." starts "批量去除背景" on
// the photos into OUTPUT_DIR.
#include "core/app/quit_signals.h"
#include "gui/photo/photo_id_tool.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    tessavo::quit_on_termination_signals(&app);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty())
        return 2;
    tessavo::PhotoIDTool window;
    window.show();
    if (arguments.first() == QStringLiteral("--batch")) {
        if (arguments.size() < 3)
            return 2;
        const QString &output_dir = arguments.at(1);
        window.start_batch_process(
            tessavo::PhotoOperation::RemoveBackground, arguments.mid(2), output_dir);
        return app.exec();
    }
    QObject::connect(&window, &tessavo::PhotoIDTool::image_opened, &window, [&window](bool ok) {
        if (ok)
            window.process_image(tessavo::PhotoOperation::EnhanceImage);
        else
            QCoreApplication::exit(3);
    });
    window.open_image_file(arguments.first());
    return app.exec();
}
