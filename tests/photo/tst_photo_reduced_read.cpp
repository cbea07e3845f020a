/*
 * Checks that a photo read at a smaller size shows what the whole read shows, and that a file too
 * damaged for the whole read is refused by the reduced one too. Helpers build the inputs: noise in
 * several pixel formats, an interlaced PNG, and bytes cut or altered on purpose. The PNG decoder
 * has to match a floating-point area mean exactly, while ImageIO::read has to come near Qt's
 * smooth scaling of its own whole read. The tests share one scratch folder and write their input
 * before reading it, so data rows may reuse a file name.
 */
#include "photo/imaging/photo_error.h"
#include "photo/io/image_io.h"
#include "photo/io/png_reduced_decoder.h"
#include "photo_test_support.h"
#include "test_images.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdio>

#include <png.h>

namespace tessavo {

namespace {

using photo_test::failure_of;

bool write_bytes(const QString &path, const QByteArray &bytes)
{
    // A short write counts as a failure just like a file that cannot be opened, so a damaged-file
    // test cannot go on with a file cut at some other place than it meant.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The mean of the area each output pixel covers, worked out in floating
// point from Qt's whole decode: the reference for the row-by-row decoder.
QImage area_mean(const QImage &decoded, QSize size)
{
    // ARGB32 is not premultiplied, so colours are averaged as stored: a fully transparent red
    // pixel weighs as much in the red mean as an opaque one. A 16-bit decode is brought down to 8
    // bits here, before the averaging.
    const QImage in = decoded.convertToFormat(QImage::Format_ARGB32);
    QImage out(size, QImage::Format_ARGB32);
    // Source pixels per output pixel, often not whole: 101 columns to 13 give sx = 7.769, so
    // output column 0 covers source columns 0 to 6 fully and 0.769 of column 7.
    const double sx = double(in.width()) / size.width();
    const double sy = double(in.height()) / size.height();
    for (int j = 0; j < size.height(); ++j) {
        for (int i = 0; i < size.width(); ++i) {
            double sum[4] = {0, 0, 0, 0}, weight = 0;
            // Runs from the first source row touched to the last one touched even in part, hence
            // the floor and the ceiling. The min() keeps a product that rounding pushed just past
            // the height from adding a row outside the image.
            for (int y = int(j * sy); y < std::min(in.height(), int(std::ceil((j + 1) * sy)));
                 ++y) {
                // The overlap of source row y with the span of output row j. With 37 rows to 5, sy
                // is 7.4: source row 7 gives min(8, 7.4) - 7 = 0.4 to output row 0 and 8 - 7.4 =
                // 0.6 to output row 1.
                const double wy = std::min(y + 1.0, (j + 1) * sy) - std::max(double(y), j * sy);
                for (int x = int(i * sx); x < std::min(in.width(), int(std::ceil((i + 1) * sx)));
                     ++x) {
                    const double w
                        = wy * (std::min(x + 1.0, (i + 1) * sx) - std::max(double(x), i * sx));
                    // Rounding of the bounds can leave an edge pixel with no overlap or a tiny
                    // negative one, which must not enter the sums.
                    if (w <= 0)
                        continue;
                    const QRgb c = in.pixel(x, y);
                    sum[0] += w * qRed(c);
                    sum[1] += w * qGreen(c);
                    sum[2] += w * qBlue(c);
                    sum[3] += w * qAlpha(c);
                    weight += w;
                }
            }
            // Dividing by the weights really added, not by sx * sy, keeps the mean true to the
            // pixels visited. Halves round away from zero: 127.5 becomes 128.
            const auto mean = [&](int k) { return int(std::lround(sum[k] / weight)); };
            out.setPixel(i, j, qRgba(mean(0), mean(1), mean(2), mean(3)));
        }
    }
    return out;
}

// Opaque noise with transparent patches when the format has alpha, so that
// a wrong weight or a lost channel shows.
QImage fixture(QSize size, QImage::Format format, quint32 seed)
{
    QImage image = photo_test::noise(size, QImage::Format_ARGB32, seed);
    // Blocks 3 wide and 2 high keep the alpha of the noise where the block sum is a multiple of 4,
    // such as x 0 to 2 or 12 to 14 in rows 0 and 1. Elsewhere alpha is forced to 255.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((x / 3 + y / 2) % 4 != 0)
                image.setPixel(x, y, image.pixel(x, y) | 0xff000000);
    if (format == QImage::Format_Indexed8) {
        // a palette of 16 colours, half of them partly transparent (tRNS)
        QImage indexed(size, QImage::Format_Indexed8);
        QList<QRgb> colours;
        // Odd entries are opaque; even ones have alpha k * 10, from 0 for entry 0 to 140 for entry
        // 14. Red and green run in opposite directions, so swapped channels give different means.
        for (int k = 0; k < 16; ++k)
            colours << qRgba(k * 16, 255 - k * 16, (k * 77) % 256, k % 2 ? 255 : k * 10);
        indexed.setColorTable(colours);
        // Seeded, so a failing row fails again with the same pixels; bounded(16) gives 0 to 15,
        // the indexes the colour table holds.
        QRandomGenerator random(seed);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                indexed.setPixel(x, y, random.bounded(16));
        return indexed;
    }
    return image.convertToFormat(format);
}

// An Adam7-interlaced RGB PNG, which Qt does not write.
bool write_interlaced_png(const QImage &image, const QString &path)
{
    std::FILE *file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Made before setjmp(), so the jump libpng takes on an error does not skip over the
    // construction of this image. RGB888 has three bytes a pixel, as the 8-bit RGB header below
    // declares.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(rgb.width()), png_uint_32(rgb.height()), 8,
        PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // For Adam7 this gives 7. The full set of rows is handed over in each pass, and libpng picks
    // out the pixels belonging to that pass.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < rgb.height(); ++y)
            png_write_row(png, rgb.constScanLine(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only at the close, so its result decides whether the file
    // was written.
    return std::fclose(file) == 0;
}

} // namespace

// Reading a photo reduced: PNG averaged while its rows are decoded, JPEG
// through libjpeg's scaling, the rest decoded whole and resized.
class ReducedReadTest : public QObject
{
    Q_OBJECT

    QTemporaryDir scratch;

private slots:
    // If this fails, Qt Test runs none of the other tests, which could not write their inputs.
    void initTestCase() { QVERIFY(scratch.isValid()); }

    // The sizes mix whole factors (40 x 30 to 10 x 6 is 4 by 5) with fractional ones, and include
    // single rows and columns. The alpha column says what the written file should decode to, which
    // also settles the output format.
    void png_rows_are_averaged_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("target");
        QTest::addColumn<bool>("alpha");
        QTest::newRow("RGB, whole factor")
            << int(QImage::Format_RGB32) << QSize(40, 30) << QSize(10, 6) << false;
        QTest::newRow("RGB, odd sizes")
            << int(QImage::Format_RGB32) << QSize(101, 37) << QSize(13, 5) << false;
        QTest::newRow("RGBA, straight colour")
            << int(QImage::Format_ARGB32) << QSize(67, 45) << QSize(20, 13) << true;
        QTest::newRow("grey") << int(QImage::Format_Grayscale8) << QSize(64, 48) << QSize(17, 13)
                              << false;
        QTest::newRow("16-bit grey")
            << int(QImage::Format_Grayscale16) << QSize(50, 31) << QSize(7, 5) << false;
        QTest::newRow("16-bit RGBA")
            << int(QImage::Format_RGBA64) << QSize(33, 21) << QSize(8, 6) << true;
        QTest::newRow("palette with transparent entries")
            << int(QImage::Format_Indexed8) << QSize(40, 41) << QSize(9, 13) << true;
        QTest::newRow("1-bit") << int(QImage::Format_Mono) << QSize(45, 45) << QSize(11, 11)
                               << false;
        QTest::newRow("one column")
            << int(QImage::Format_RGB32) << QSize(1, 99) << QSize(1, 10) << false;
        QTest::newRow("one row, by the whole width")
            << int(QImage::Format_RGB32) << QSize(99, 1) << QSize(1, 1) << false;
        QTest::newRow("same size")
            << int(QImage::Format_RGB32) << QSize(20, 10) << QSize(20, 10) << false;
        QTest::newRow("asked wider than it is: width kept")
            << int(QImage::Format_ARGB32) << QSize(20, 10) << QSize(40, 5) << true;
    }

    // Every output pixel is the mean of what it covers in Qt's decode of the
    // same file, channel by channel.
    void png_rows_are_averaged()
    {
        QFETCH(int, format);
        QFETCH(QSize, size);
        QFETCH(QSize, target);
        QFETCH(bool, alpha);
        const QString path = scratch.filePath(QStringLiteral("in.png"));
        QVERIFY(QImageWriter(path).write(fixture(size, QImage::Format(format), 7)));
        const QImage decoded = QImage(path);
        QVERIFY(!decoded.isNull());
        // Proves that the file on disk has the alpha the row promises; otherwise the format check
        // below would judge the wrong kind of input.
        QCOMPARE(decoded.hasAlphaChannel(), alpha);

        const QImage reduced = decode_png_reduced(path, target);
        // Each side is limited on its own, so nothing is enlarged: 20 x 10 asked for as 40 x 5
        // gives 20 x 5.
        const QSize expected = target.boundedTo(size);
        QCOMPARE(reduced.size(), expected);
        QCOMPARE(reduced.format(), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        const int worst = photo_test::max_difference(reduced, area_mean(decoded, expected));
        QVERIFY2(worst == 0, qPrintable(QString::number(worst)));
    }

    void damaged_png_is_refused_as_before_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QByteArray png;
        {
            QBuffer buffer(&png);
            QVERIFY(buffer.open(QIODevice::WriteOnly));
            QImageWriter writer(&buffer, "png");
            writer.setCompression(0); // several IDAT chunks' worth of rows
            QVERIFY(writer.write(photo_test::noise(QSize(300, 200), QImage::Format_RGB32, 3)));
        }
        QTest::newRow("cut in the image data") << png.left(png.size() / 2);
        // Drops the 12 bytes of the end chunk and 108 more. An uncompressed RGB row takes 300 * 3
        // bytes and a filter byte, 901 in all, so the cut falls within the last row.
        QTest::newRow("cut a row short of its end") << png.left(png.size() - 12 - 8 - 100);
        QByteArray bad_crc = png;
        // XOR with a nonzero mask is sure to change the byte, whatever it was, so the chunk no
        // longer fits its stored checksum.
        bad_crc[png.indexOf("IDAT") + 100] = char(bad_crc[png.indexOf("IDAT") + 100] ^ 0x55);
        QTest::newRow("image data altered") << bad_crc;
        QTest::newRow("end chunk missing") << png.left(png.size() - 12);
    }

    // A file Qt's reader refuses is refused by the reduced decode as well,
    // and by the reduced read with its damaged-file text.
    void damaged_png_is_refused_as_before()
    {
        QFETCH(QByteArray, bytes);
        const QString path = scratch.filePath(QStringLiteral("damaged.png"));
        QVERIFY(write_bytes(path, bytes));
        // The whole read has to refuse the bytes first; without that, the row would say nothing
        // about the two agreeing.
        QVERIFY(!failure_of([&] { ImageIO::read(path); }).isEmpty());
        const QString failure = failure_of([&] { decode_png_reduced(path, QSize(30, 20)); });
        QVERIFY2(failure.startsWith(QStringLiteral("图片文件已损坏或不完整")), qPrintable(failure));
        QCOMPARE(failure_of([&] { ImageIO::read(path, 30); }), failure);
    }

    void fits_the_longest_side_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<int>("orientation"); // EXIF, JPEG only; 0: none
        QTest::addColumn<int>("max_side");
        QTest::addColumn<QSize>("expected");
        // The shorter side follows the ratio and is rounded: 157 * 100 / 301 = 52.2 gives 52.
        QTest::newRow("PNG, wide") << "a.png" << QSize(301, 157) << 0 << 100 << QSize(100, 52);
        QTest::newRow("PNG, tall") << "a.png" << QSize(90, 250) << 0 << 64 << QSize(23, 64);
        QTest::newRow("PNG, not above the side")
            << "a.png" << QSize(90, 25) << 0 << 90 << QSize(90, 25);
        // 1/8 gives 38 x 20, below the side: 2/8 is decoded and resized
        QTest::newRow("JPEG, between eighths")
            << "a.jpg" << QSize(301, 157) << 0 << 50 << QSize(50, 26);
        QTest::newRow("JPEG, a whole eighth")
            << "a.jpg" << QSize(320, 160) << 0 << 80 << QSize(80, 40);
        // Orientation 6 turns the picture by a quarter, so 300 x 200 stored is 200 x 300 upright,
        // and a longest side of 60 gives 40 x 60.
        QTest::newRow("JPEG, stored on its side")
            << "a.jpg" << QSize(300, 200) << 6 << 60 << QSize(40, 60);
        QTest::newRow("BMP, decoded whole")
            << "a.bmp" << QSize(301, 157) << 0 << 100 << QSize(100, 52);
        QTest::newRow("interlaced PNG, decoded whole")
            << "interlaced.png" << QSize(301, 157) << 0 << 100 << QSize(100, 52);
    }

    // The reduced read has the size asked for and, once resized alike, the
    // pixels of the whole read (upright); nothing smaller than asked.
    void fits_the_longest_side()
    {
        QFETCH(QString, name);
        QFETCH(QSize, stored);
        QFETCH(int, orientation);
        QFETCH(int, max_side);
        QFETCH(QSize, expected);
        const QString path = scratch.filePath(name);
        // smooth, so that different filters agree closely
        QImage image(stored, QImage::Format_RGB32);
        // Red follows x and green follows y, so a picture turned or mirrored by mistake differs
        // widely from the reference. The values stay below 256: at x = 300 of 301, red is 254.
        for (int y = 0; y < stored.height(); ++y)
            for (int x = 0; x < stored.width(); ++x)
                image.setPixel(x, y,
                    qRgb(x * 255 / stored.width(), y * 255 / stored.height(),
                        (x * 3 + y * 5) * 255 / (stored.width() * 3 + stored.height() * 5)));
        if (orientation)
            QVERIFY(write_jpeg_with_orientation(image, orientation, path));
        else if (name.startsWith(QLatin1String("interlaced")))
            QVERIFY(write_interlaced_png(image, path));
        else
            QVERIFY(image.save(path, nullptr, 95));
        int full_side = 0;
        const QImage reduced = ImageIO::read(path, max_side, &full_side);
        // The side reported is that of the photo before reduction. A quarter turn swaps width and
        // height but leaves the larger of them the same.
        QCOMPARE(full_side, std::max(stored.width(), stored.height()));
        QCOMPARE(reduced.size(), expected);
        const QImage whole = ImageIO::read(path);
        // Nothing was reduced here, as with 90 x 25 at a limit of 90, so the pixels have to be
        // identical and no filter tolerance applies.
        if (whole.size() == expected) {
            QCOMPARE(photo_test::max_difference(reduced, whole), 0);
            return;
        }
        // The expected size is already rounded; keeping the aspect ratio again could give a size
        // one pixel off and make the comparison impossible.
        const QImage resized
            = whole.scaled(expected, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const int worst = photo_test::max_difference(reduced, resized);
        // Twelve levels leave room for the different filters and JPEG scaling on a smooth picture.
        // A negative result fails too, so it cannot pass as a small difference.
        QVERIFY2(worst >= 0 && worst <= 12, qPrintable(QString::number(worst)));
    }
};

} // namespace tessavo

QTEST_GUILESS_MAIN(tessavo::ReducedReadTest)
#include "tst_photo_reduced_read.moc"
