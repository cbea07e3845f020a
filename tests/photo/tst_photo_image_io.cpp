#include "image_io.h"
#include "photo_error.h"
#include "photo_test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace tessavo;

namespace {

// A smooth picture, kind to lossy formats, with an alpha ramp when asked.
QImage gradient(QSize size, bool with_alpha)
{
    QImage image(size, with_alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const int alpha = with_alpha ? x * 255 / (size.width() - 1) : 255;
            image.setPixel(x, y, qRgba(x * 4 % 256, y * 4 % 256, 128, alpha));
        }
    }
    return image;
}

// Four colours, so the GIF palette can hold them exactly.
QImage four_colours(QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    const QRgb colours[]
        = {qRgb(200, 16, 16), qRgb(16, 200, 16), qRgb(16, 16, 200), qRgb(240, 240, 0)};
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const QRgb c = colours[(x / 4 + y / 4) % 4];
            image.setPixel(x, y, qRgba(qRed(c), qGreen(c), qBlue(c), x * 255 / (size.width() - 1)));
        }
    }
    return image;
}

quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (char byte : bytes) {
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray png_chunk(const QByteArray &type_and_data)
{
    const quint32 length = qToBigEndian(quint32(type_and_data.size() - 4));
    const quint32 crc = qToBigEndian(crc32(type_and_data));
    QByteArray chunk(reinterpret_cast<const char *>(&length), 4);
    chunk.append(type_and_data);
    chunk.append(reinterpret_cast<const char *>(&crc), 4);
    return chunk;
}

// A PNG that announces a huge size but holds a few bytes of pixel data.
QByteArray png_bomb(quint32 width, quint32 height)
{
    QByteArray header("IHDR");
    width = qToBigEndian(width);
    height = qToBigEndian(height);
    header.append(reinterpret_cast<const char *>(&width), 4);
    header.append(reinterpret_cast<const char *>(&height), 4);
    header.append("\x08\x02\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + png_chunk(header)
        + png_chunk(QByteArray("IDAT\x78\x9c\x03\x00\x00\x00\x00\x01", 12))
        + png_chunk(QByteArray("IEND"));
}

QString failure_of(const std::function<void()> &step)
{
    try {
        step();
    } catch (const PhotoError &e) {
        return e.text();
    }
    return {};
}

} // namespace

// Reading and writing by extension, the GIF and ICO special cases, and the
// size limits.
class TestPhotoImageIO : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void roundTrips_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QImage>("image");
        QTest::addColumn<int>("tolerance");
        const QSize size(64, 48);
        QTest::newRow("png keeps alpha") << "a.png" << gradient(size, true) << 0;
        QTest::newRow("tiff keeps alpha") << "a.tiff" << gradient(size, true) << 0;
        QTest::newRow("tif keeps alpha") << "a.tif" << gradient(size, true) << 0;
        QTest::newRow("ico keeps alpha") << "a.ico" << gradient(size, true) << 0;
        QTest::newRow("bmp") << "a.bmp" << gradient(size, false) << 0;
        QTest::newRow("webp keeps alpha") << "a.webp" << gradient(size, true) << 24;
        QTest::newRow("jpeg") << "a.jpeg" << gradient(size, false) << 24;
        QTest::newRow("upper-case JPG") << "a.JPG" << gradient(size, false) << 24;
    }

    void roundTrips()
    {
        QFETCH(QString, name);
        QFETCH(QImage, image);
        QFETCH(int, tolerance);
        const QString path = m_dir.filePath(name);
        ImageIO::write(image, path);
        const QImage back = ImageIO::read(path);
        QCOMPARE(back.size(), image.size());
        // Premultiplied, since some writers drop the colour under alpha 0.
        const int difference
            = photo_test::max_difference(back.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        QVERIFY2(
            difference >= 0 && difference <= tolerance, qPrintable(QString::number(difference)));
    }

    void gifMakesLowAlphaTransparent()
    {
        const QImage image = four_colours(QSize(64, 32));
        const QString path = m_dir.filePath(QStringLiteral("a.gif"));
        ImageIO::write(image, path);
        const QImage back = ImageIO::read(path).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(back.size(), image.size());
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb want = image.pixel(x, y);
                const QRgb got = back.pixel(x, y);
                if (qAlpha(want) < 128) {
                    QCOMPARE(qAlpha(got), 0);
                } else {
                    QCOMPARE(qAlpha(got), 255);
                    QVERIFY(std::abs(qRed(got) - qRed(want)) <= 8);
                    QVERIFY(std::abs(qGreen(got) - qGreen(want)) <= 8);
                    QVERIFY(std::abs(qBlue(got) - qBlue(want)) <= 8);
                }
            }
        }
    }

    void gifOfAnOpaquePhoto()
    {
        const QImage image = photo_test::noise(QSize(40, 30), QImage::Format_RGB32, 9);
        const QString path = m_dir.filePath(QStringLiteral("noise.gif"));
        ImageIO::write(image, path);
        const QImage back = ImageIO::read(path);
        QCOMPARE(back.size(), image.size());
        QVERIFY(!back.convertToFormat(QImage::Format_ARGB32).hasAlphaChannel()
            || qAlpha(back.pixel(3, 3)) == 255);
    }

    void icoFitsInsideTheLargestIcon_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("wide photo") << QSize(1000, 400) << QSize(256, 102);
        QTest::newRow("tall photo") << QSize(300, 600) << QSize(128, 256);
        QTest::newRow("thin strip keeps a row") << QSize(2000, 3) << QSize(256, 1);
        QTest::newRow("already small") << QSize(200, 100) << QSize(200, 100);
    }

    void icoFitsInsideTheLargestIcon()
    {
        QFETCH(QSize, size);
        QFETCH(QSize, expected);
        const QString path = m_dir.filePath(QStringLiteral("fit.ico"));
        ImageIO::write(gradient(size, true), path);
        QCOMPARE(ImageIO::read(path).size(), expected);
    }

    void refusesAlphaForJpegBeforeWriting()
    {
        const QString path = m_dir.filePath(QStringLiteral("keep.jpg"));
        {
            QFile existing(path);
            QVERIFY(existing.open(QIODevice::WriteOnly));
            existing.write("old contents");
        }
        const QString failure
            = failure_of([&] { ImageIO::write(gradient(QSize(8, 8), true), path); });
        QVERIFY(failure.contains(QStringLiteral("JPEG")));
        QFile existing(path);
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("old contents"));

        const QString fresh = m_dir.filePath(QStringLiteral("fresh.jpeg"));
        QVERIFY(!failure_of([&] { ImageIO::write(gradient(QSize(8, 8), true), fresh); }).isEmpty());
        QVERIFY(!QFile::exists(fresh));
    }

    void refusesUnknownExtensions()
    {
        const QString path = m_dir.filePath(QStringLiteral("a.xyz"));
        QVERIFY(!failure_of([&] { ImageIO::write(gradient(QSize(8, 8), false), path); }).isEmpty());
        QVERIFY(!QFile::exists(path));
    }

    void reportsUndecodableFiles()
    {
        const QString path = m_dir.filePath(QStringLiteral("garbage.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("definitely not a picture");
        file.close();
        QVERIFY(!failure_of([&] { ImageIO::read(path); }).isEmpty());
        QVERIFY(!failure_of([&] { ImageIO::check_readable(path); }).isEmpty());
    }

    void refusesDecompressionBombsBeforeDecoding()
    {
        const QString path = m_dir.filePath(QStringLiteral("bomb.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(png_bomb(20000, 10000));
        file.close();
        const QString failure = failure_of([&] { ImageIO::read(path); });
        QVERIFY2(failure.startsWith(QStringLiteral("图片过大: 20000 × 10000 像素")),
            qPrintable(failure));
        QCOMPARE(failure_of([&] { ImageIO::check_readable(path); }), failure);
    }

    // Qt alone refuses this: 36 megapixels at 4 bytes each is above its 128 MB.
    void opensPhotosAboveQtsDefaultLimit()
    {
        const QString path = m_dir.filePath(QStringLiteral("big.png"));
        {
            QImage big(6000, 6000, QImage::Format_RGB32);
            big.fill(qRgb(10, 20, 30));
            QVERIFY(big.save(path));
        }
        const QImage back = ImageIO::read(path);
        QCOMPARE(back.size(), QSize(6000, 6000));
        QCOMPARE(back.pixel(5999, 5999), qRgb(10, 20, 30));
    }

    void tempPngIsLeftForTheCaller_data()
    {
        QTest::addColumn<QImage>("image");
        const QImage rgba = gradient(QSize(19, 7), true);
        QTest::newRow("cut-out") << rgba;
        QTest::newRow("opaque RGB32") << gradient(QSize(19, 7), false);
        QTest::newRow("premultiplied") << rgba.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QTest::newRow("grey") << photo_test::noise(QSize(5, 9), QImage::Format_Grayscale8, 4);
        QTest::newRow("24-bit RGB") << photo_test::noise(QSize(7, 3), QImage::Format_RGB888, 5);
        QTest::newRow("16-bit RGBA") << rgba.convertToFormat(QImage::Format_RGBA64);
    }

    void tempPngIsLeftForTheCaller()
    {
        QFETCH(QImage, image);
        const photo_test::PrivateTempDir temp;
        const QString path = ImageIO::write_temp_png(image);
        QVERIFY(path.endsWith(QStringLiteral(".png")));
        QVERIFY(path.startsWith(temp.path()));
        const QImage back(path);
        QCOMPARE(back.hasAlphaChannel(), image.hasAlphaChannel());
        const QImage::Format compared = image.format() == QImage::Format_ARGB32_Premultiplied
            ? QImage::Format_ARGB32_Premultiplied
            : QImage::Format_ARGB32;
        QCOMPARE(photo_test::max_difference(
                     back.convertToFormat(compared), image.convertToFormat(compared)),
            0);
        QVERIFY(QFile::remove(path));
        QVERIFY(temp.entries().isEmpty());
    }

    void failedTempPngLeavesNothing()
    {
        const photo_test::PrivateTempDir temp;
        QVERIFY(!failure_of([] { ImageIO::write_temp_png(QImage()); }).isEmpty());
        QVERIFY(temp.entries().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPhotoImageIO)
#include "tst_photo_image_io.moc"
