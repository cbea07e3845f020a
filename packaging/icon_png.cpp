// Renders the scalable icon into the fixed-size PNG that desktops without
// SVG support look for. Usage: tessavo_icon_png IN.svg SIZE OUT.png
#include <QGuiApplication>
#include <QIcon>
#include <QImage>

#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 4) {
        std::fputs("usage: tessavo_icon_png IN.svg SIZE OUT.png\n", stderr);
        return 2;
    }
    const int size = QString::fromLocal8Bit(argv[2]).toInt();
    const QIcon icon(QString::fromLocal8Bit(argv[1]));
    const QImage image = icon.pixmap(size, size).toImage();
    if (image.size() != QSize(size, size)) {
        std::fputs(
            "tessavo_icon_png: the icon did not render (is the SVG icon engine installed?)\n",
            stderr);
        return 1;
    }
    return image.save(QString::fromLocal8Bit(argv[3]), "PNG") ? 0 : 1;
}
