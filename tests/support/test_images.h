#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

// A JPEG carrying an EXIF block with just the orientation tag, as phones
// write it (6: "turn 90 degrees clockwise to show").
inline bool write_jpeg_with_orientation(const QImage &image, int orientation, const QString &path)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "jpeg"))
        return false;
    QByteArray exif("Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\0\0\0\0\0\0\0", 32);
    exif[25] = char(orientation);
    QByteArray app1("\xff\xe1", 2);
    app1.append(char((exif.size() + 2) >> 8)).append(char((exif.size() + 2) & 0xff)).append(exif);
    jpeg.insert(2, app1);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(jpeg) == jpeg.size();
}

// 40 wide and 20 high, left half red and right half blue: stored with
// orientation 6, it shows 20 wide and 40 high with red on top.
inline QImage half_red_half_blue()
{
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(QColor(0, 0, 255));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    return image;
}

// True when image is the upright form of half_red_half_blue().
inline bool is_upright_red_over_blue(const QImage &image)
{
    return image.size() == QSize(20, 40) && qRed(image.pixel(10, 5)) > 200
        && qBlue(image.pixel(10, 5)) < 60 && qBlue(image.pixel(10, 35)) > 200
        && qRed(image.pixel(10, 35)) < 60;
}
