/*
 * Exercises reading and writing of photos through ImageIO, with pictures and raw file bytes built
 * in code. The helpers at the top make gradients, palette-friendly pictures and hand-assembled
 * PNG, GIF and JPEG data; the test slots put these on disk, call ImageIO and compare pixels, sizes
 * or the failure text that failure_of returns, which is empty when nothing went wrong. Qt Test
 * runs a slot once for each row of its matching _data slot. The slots share one scratch directory
 * and reuse some file names in it, so each puts its own input in place before reading.
 */
#include "photo/imaging/photo_error.h"
#include "photo/io/image_io.h"
#include "photo_test_support.h"
#include "test_images.h"
#include "tmpfs_mount.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace tessavo {

namespace {

using photo_test::failure_of;

// A smooth picture, kind to lossy formats, with an alpha ramp when asked.
QImage gradient(QSize size, bool with_alpha)
{
    // The alpha ramp divides by width - 1, so a picture with alpha must be at least 2 pixels wide.
    // At width 64, x = 0 gives alpha 0 and x = 63 gives 63 * 255 / 63 = 255, covering both
    // extremes.
    QImage image(size, with_alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const int alpha = with_alpha ? x * 255 / (size.width() - 1) : 255;
            // Colours climb by 4 per pixel and wrap at 256. A 64 x 48 picture ends at red 252 and
            // green 188 and so stays smooth, but a larger one jumps back to 0 every 64 pixels.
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
            // Blocks of 4 x 4 pixels take the colours in turn along diagonals: (x, y) = (5, 9)
            // gives (1 + 2) % 4 = 3, the yellow.
            const QRgb c = colours[(x / 4 + y / 4) % 4];
            // Alpha depends on x alone, so each colour occurs both below and above the GIF alpha
            // threshold.
            image.setPixel(x, y, qRgba(qRed(c), qGreen(c), qBlue(c), x * 255 / (size.width() - 1)));
        }
    }
    return image;
}

// The CRC that PNG chunks carry, worked out bit by bit without a table. Decoders check it, so a
// wrong value would get the file refused for its checksum before its announced size mattered.
quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (char byte : bytes) {
        // The cast keeps a char above 0x7f from being sign-extended, which would flip the upper 24
        // bits of the register as well.
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Wraps a chunk as PNG lays it out: length, type, data, CRC. The argument must begin with the
// four-letter type. The length leaves those 4 bytes out while the CRC covers them, so "IEND" alone
// becomes a chunk of length 0 and 12 bytes in total.
QByteArray png_chunk(const QByteArray &type_and_data)
{
    // PNG stores its integers big-endian, so both numbers are swapped before their bytes are
    // copied as they lie in memory.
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
    // The length is given because the literal holds zero bytes; without it, append would stop at
    // the first one.
    header.append("\x08\x02\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + png_chunk(header)
        + png_chunk(QByteArray("IDAT\x78\x9c\x03\x00\x00\x00\x00\x01", 12))
        + png_chunk(QByteArray("IEND"));
}

// Encodes in memory, so that callers can cut or extend the bytes before they reach a file.
// Progressive output spreads the picture over several scans, which the damaged-file rows rely on.
QByteArray jpeg_bytes(const QImage &image, bool progressive)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

// Replaces whatever the file held, since WriteOnly truncates. The result is false when the file
// does not open or takes fewer bytes than given; the file closes on return, so the content can be
// read back straight away.
bool write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// What Qt's own plugin makes of the file, orientation applied, as RGB32.
QImage qt_decoded(const QString &path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

// A GIF of 35 bytes whose one 1 x 1 frame sits on a screen of the given size.
QByteArray gif_with_screen(quint16 width, quint16 height)
{
    // GIF numbers are 16 bits wide with the low byte first: 16000 is 0x3e80 and is stored as 0x80,
    // 0x3e.
    QByteArray gif("GIF89a");
    gif.append(char(width & 0xff)).append(char(width >> 8));
    gif.append(char(height & 0xff)).append(char(height >> 8));
    gif.append("\x80\x00\x00", 3); // global palette of two colours
    gif.append("\x00\x00\x00\xff\xff\xff", 6);
    gif.append(",\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10); // 1 x 1 frame at 0,0
    gif.append("\x02\x02\x44\x01\x00;", 6);
    return gif;
}

} // namespace

// Reading and writing by extension, the GIF and ICO special cases, and the
// size limits.
class TestPhotoImageIO : public QObject
{
    Q_OBJECT

private:
    // Removed with its contents when the test object goes. Rows that write the same name overwrite
    // each other's file, and a test that needs the name unused has to choose one no other test
    // writes.
    QTemporaryDir scratch;

private slots:
    void round_trips_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QImage>("image");
        QTest::addColumn<int>("tolerance");
        // Small enough that the gradient does not wrap, which keeps the loss in the WebP and JPEG
        // rows within their tolerance of 24. The lossless formats must match exactly.
        const QSize size(64, 48);
        QTest::newRow("png keeps alpha") << "a.png" << gradient(size, true) << 0;
        // The PNG encoder takes R, G, B, A bytes as they lie and reorders the others.
        QTest::newRow("png of RGBA bytes")
            << "a.png" << gradient(size, true).convertToFormat(QImage::Format_RGBA8888) << 0;
        QTest::newRow("png of RGBX bytes")
            << "a.png" << gradient(size, false).convertToFormat(QImage::Format_RGBX8888) << 0;
        QTest::newRow("png of a grey photo")
            << "a.png" << gradient(size, false).convertToFormat(QImage::Format_Grayscale8) << 0;
        // The source had 8 bits per channel and the comparison is made at 8 bits, so this row
        // shows that the format is accepted and its visible values survive, not that finer steps
        // do.
        QTest::newRow("16-bit png")
            << "a.png" << gradient(size, true).convertToFormat(QImage::Format_RGBA64) << 0;
        QTest::newRow("tiff keeps alpha") << "a.tiff" << gradient(size, true) << 0;
        QTest::newRow("tif keeps alpha") << "a.tif" << gradient(size, true) << 0;
        QTest::newRow("ico keeps alpha") << "a.ico" << gradient(size, true) << 0;
        QTest::newRow("bmp") << "a.bmp" << gradient(size, false) << 0;
        QTest::newRow("webp keeps alpha") << "a.webp" << gradient(size, true) << 24;
        QTest::newRow("jpeg") << "a.jpeg" << gradient(size, false) << 24;
        QTest::newRow("upper-case JPG") << "a.JPG" << gradient(size, false) << 24;
    }

    // Goes through the public write and read by path, so the extension alone tells ImageIO which
    // format to produce.
    void round_trips()
    {
        QFETCH(QString, name);
        QFETCH(QImage, image);
        QFETCH(int, tolerance);
        const QString path = scratch.filePath(name);
        ImageIO::write(image, path);
        const QImage back = ImageIO::read(path);
        QCOMPARE(back.size(), image.size());
        // Premultiplied, since some writers drop the colour under alpha 0.
        const int difference
            = photo_test::max_difference(back.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        // The lower bound matters too: a negative difference fails the row instead of passing as a
        // value below the tolerance.
        QVERIFY2(
            difference >= 0 && difference <= tolerance, qPrintable(QString::number(difference)));
    }

    // GIF pixels are either opaque or transparent, and the cut lies at alpha 128. At width 64,
    // column 31 has alpha 31 * 255 / 63 = 125 and must vanish, while column 32 has 129 and must
    // become fully opaque.
    void gif_makes_low_alpha_transparent()
    {
        const QImage image = four_colours(QSize(64, 32));
        const QString path = scratch.filePath(QStringLiteral("a.gif"));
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
                    // Colour is compared on opaque pixels alone, as a transparent one has no
                    // colour worth keeping. The margin of 8 allows for rounding when the palette
                    // is chosen.
                    QVERIFY(std::abs(qRed(got) - qRed(want)) <= 8);
                    QVERIFY(std::abs(qGreen(got) - qGreen(want)) <= 8);
                    QVERIFY(std::abs(qBlue(got) - qBlue(want)) <= 8);
                }
            }
        }
    }

    // A 40 x 30 picture has 1200 pixels and so may hold more colours than the 256 of a GIF
    // palette. Colours are therefore not compared, only the size and the opacity of a sampled
    // pixel.
    void gif_of_an_opaque_photo()
    {
        const QImage image = photo_test::noise(QSize(40, 30), QImage::Format_RGB32, 9);
        const QString path = scratch.filePath(QStringLiteral("noise.gif"));
        ImageIO::write(image, path);
        const QImage back = ImageIO::read(path);
        QCOMPARE(back.size(), image.size());
        QVERIFY(!back.convertToFormat(QImage::Format_ARGB32).hasAlphaChannel()
            || qAlpha(back.pixel(3, 3)) == 255);
    }

    // Pictures with a side above 256 are scaled down in proportion, and smaller ones are not
    // enlarged. 1000 x 400 gives a height of 400 * 256 / 1000 = 102.4, so 102. For 2000 x 3 the
    // height would be 0.38, and it is held at 1 because a picture without rows could not be
    // stored.
    void ico_fits_inside_the_largest_icon_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("wide photo") << QSize(1000, 400) << QSize(256, 102);
        QTest::newRow("tall photo") << QSize(300, 600) << QSize(128, 256);
        QTest::newRow("thin strip keeps a row") << QSize(2000, 3) << QSize(256, 1);
        QTest::newRow("already small") << QSize(200, 100) << QSize(200, 100);
    }

    void ico_fits_inside_the_largest_icon()
    {
        QFETCH(QSize, size);
        QFETCH(QSize, expected);
        const QString path = scratch.filePath(QStringLiteral("fit.ico"));
        ImageIO::write(gradient(size, true), path);
        QCOMPARE(ImageIO::read(path).size(), expected);
    }

    // The refusal has to come before the target is opened for writing, or the user would lose the
    // old photo to a failed save. An existing file must keep its contents, and a new name must not
    // appear on disk.
    void refuses_alpha_for_jpeg_before_writing()
    {
        const QString path = scratch.filePath(QStringLiteral("keep.jpg"));
        {
            // The inner scope closes the file, which flushes the old contents to disk before
            // ImageIO::write looks at the path.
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

        const QString fresh = scratch.filePath(QStringLiteral("fresh.jpeg"));
        QVERIFY(!failure_of([&] { ImageIO::write(gradient(QSize(8, 8), true), fresh); }).isEmpty());
        QVERIFY(!QFile::exists(fresh));
    }

    // An extension without a known format must fail without creating a file, even though the
    // picture itself could be written.
    void refuses_unknown_extensions()
    {
        const QString path = scratch.filePath(QStringLiteral("a.xyz"));
        QVERIFY(!failure_of([&] { ImageIO::write(gradient(QSize(8, 8), false), path); }).isEmpty());
        QVERIFY(!QFile::exists(path));
    }

    // The name promises a PNG but the content is plain text. Both entry points must report it, so
    // a caller that asks check_readable first gets no false promise.
    void reports_undecodable_files()
    {
        const QString path = scratch.filePath(QStringLiteral("garbage.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("definitely not a picture");
        // Closing flushes the buffered text; otherwise the reads below could meet an empty file
        // and fail for a different reason.
        file.close();
        QVERIFY(!failure_of([&] { ImageIO::read(path); }).isEmpty());
        QVERIFY(!failure_of([&] { ImageIO::check_readable(path); }).isEmpty());
    }

    // 20000 x 10000 is 200 million pixels, or 800 MB at 4 bytes each, announced by a file of under
    // a hundred bytes. The failure must name the size from the header; an error about missing
    // pixel data would mean that decoding had already begun.
    void refuses_decompression_bombs_before_decoding()
    {
        const QString path = scratch.filePath(QStringLiteral("bomb.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(png_bomb(20000, 10000));
        file.close();
        const QString failure = failure_of([&] { ImageIO::read(path); });
        QVERIFY2(failure.startsWith(QStringLiteral("图片过大: 20000 × 10000 像素")),
            qPrintable(failure));
        // Comparing whole texts ties the three ways in together: a size check changed in one of
        // them alone shows up here.
        QCOMPARE(failure_of([&] { ImageIO::check_readable(path); }), failure);
        // the reduced read decodes rows into a small copy, but checks first
        QCOMPARE(failure_of([&] { ImageIO::read(path, 100); }), failure);
    }

    void jpeg_decodes_as_qt_does_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<bool>("progressive");
        QTest::addColumn<int>("orientation");
        // 37 x 23 is no multiple of the 8 or 16 pixel JPEG blocks, so the last blocks in each
        // direction are partly cut off. The unequal sides also expose a turn that forgets to swap
        // width and height.
        const QImage colour = photo_test::noise(QSize(37, 23), QImage::Format_RGB32, 11);
        QTest::newRow("baseline colour") << colour << false << 1;
        QTest::newRow("progressive colour") << colour << true << 1;
        QTest::newRow("grey comes out as RGB32")
            << photo_test::noise(QSize(30, 17), QImage::Format_Grayscale8, 12) << false << 1;
        // EXIF orientations run from 1 to 8. The value 1 means upright and is covered above; 5 to
        // 8 also swap the sides, turning 37 x 23 into 23 x 37.
        for (int orientation = 2; orientation <= 8; ++orientation)
            QTest::addRow("EXIF orientation %d", orientation) << colour << false << orientation;
    }

    // Our libjpeg path against Qt's plugin: the same library and settings, so
    // the same pixels, and the orientation turned the same way.
    void jpeg_decodes_as_qt_does()
    {
        QFETCH(QImage, image);
        QFETCH(bool, progressive);
        QFETCH(int, orientation);
        const QString path = scratch.filePath(QStringLiteral("decode.jpg"));
        if (orientation == 1)
            QVERIFY(write_bytes(path, jpeg_bytes(image, progressive)));
        else
            QVERIFY(write_jpeg_with_orientation(image, orientation, path));
        const QImage ours = ImageIO::read(path);
        // Checked on the raw result, because qt_decoded converts its own picture to RGB32 and the
        // pixel comparison is not meant to show which format ImageIO chose.
        QCOMPARE(ours.format(), QImage::Format_RGB32);
        const QImage expected = qt_decoded(path);
        QCOMPARE(ours.size(), expected.size());
        QCOMPARE(photo_test::max_difference(ours, expected), 0);
    }

    void decoded_photos_never_share_a_buffer_data()
    {
        QTest::addColumn<QSize>("first_size");
        QTest::addColumn<QSize>("second_size");
        QTest::newRow("same size") << QSize(64, 48) << QSize(64, 48);
        // Photos of some megabytes get blocks of whole 2 MiB pages: these two
        // sizes share one, so each reuses the block the other left.
        QTest::newRow("larger, then smaller in the same block")
            << QSize(1000, 700) << QSize(1000, 600);
        QTest::newRow("smaller, then larger in the same block")
            << QSize(1000, 600) << QSize(1000, 700);
    }

    // Decoding reuses the last photo's buffer; one still in use must not be,
    // and a photo of another size must come out whole in a reused one.
    void decoded_photos_never_share_a_buffer()
    {
        QFETCH(QSize, first_size);
        QFETCH(QSize, second_size);
        const QString a = scratch.filePath(QStringLiteral("a.jpg"));
        const QString b = scratch.filePath(QStringLiteral("b.jpg"));
        QVERIFY(write_bytes(
            a, jpeg_bytes(photo_test::noise(first_size, QImage::Format_RGB32, 21), false)));
        QVERIFY(write_bytes(
            b, jpeg_bytes(photo_test::noise(second_size, QImage::Format_RGB32, 22), false)));
        // Both images stay alive until they have been compared. Had the second decode taken the
        // first one's buffer, the first would now show the pixels of b.
        QImage first = ImageIO::read(a);
        QImage second = ImageIO::read(b);
        QCOMPARE(photo_test::max_difference(first, qt_decoded(a)), 0);
        QCOMPARE(photo_test::max_difference(second, qt_decoded(b)), 0);
        // A copy keeps the buffer alive after the first image is gone.
        QImage copy = first;
        // QImage copies share their pixels, so this drops one reference while copy still holds the
        // buffer. The next read must see it as in use, or copy would change to the pixels of b.
        first = QImage();
        QImage third = ImageIO::read(b);
        QCOMPARE(photo_test::max_difference(copy, qt_decoded(a)), 0);
        QCOMPARE(photo_test::max_difference(third, qt_decoded(b)), 0);
        // With every image gone, the next decode takes the block left idle.
        copy = second = third = QImage();
        QCOMPARE(photo_test::max_difference(ImageIO::read(a), qt_decoded(a)), 0);
    }

    void refuses_damaged_jpegs_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QImage image = photo_test::noise(QSize(96, 64), QImage::Format_RGB32, 13);
        const QByteArray baseline = jpeg_bytes(image, false);
        const QByteArray progressive = jpeg_bytes(image, true);
        QTest::newRow("baseline cut in half") << baseline.left(baseline.size() / 2);
        QTest::newRow("progressive cut in half") << progressive.left(progressive.size() / 2);
        // The JPEG end marker is the last two bytes. Without it the pixel data is still whole, yet
        // the file must be refused as incomplete.
        QTest::newRow("end marker missing") << baseline.left(baseline.size() - 2);
        // The last scan repeated: each copy is only a warning, together a
        // few kilobytes that would keep the decoder busy.
        const qsizetype last_scan = progressive.lastIndexOf(QByteArray("\xff\xda", 2));
        QByteArray many_scans = progressive.left(progressive.size() - 2);
        // Runs from the last scan header up to the end marker, which is left out here and added
        // once after the 600 copies, so the file still ends properly.
        const QByteArray scan = progressive.mid(last_scan, progressive.size() - 2 - last_scan);
        for (int i = 0; i < 600; ++i)
            many_scans.append(scan);
        QTest::newRow("600 repeated scans") << many_scans.append("\xff\xd9", 2);
    }

    // libjpeg pads a short file with grey rows and only warns, and decodes
    // any number of scans.
    void refuses_damaged_jpegs()
    {
        QFETCH(QByteArray, bytes);
        const QString path = scratch.filePath(QStringLiteral("short.jpg"));
        QVERIFY(write_bytes(path, bytes));
        const QString failure = failure_of([&] { ImageIO::read(path); });
        QVERIFY2(failure.startsWith(QStringLiteral("图片文件已损坏或不完整")), qPrintable(failure));
    }

    // Each file must be turned down with the expected text, by reading and by check_readable
    // alike. The GIF has a frame of a single pixel, so its limit must go by the screen: 16000 x
    // 16000 is 256 million pixels. The other two rows show that a .gif name does not let content
    // of another format through to its plugin.
    void refuses_hostile_files_before_decoding_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("failure");
        QTest::newRow("35-byte GIF on a 16000 x 16000 screen")
            << "screen.gif" << gif_with_screen(16000, 16000)
            << QStringLiteral("图片过大: 16000 × 16000 像素");
        // Qt's SVG plugin would happily render 12000 x 12000 (550 MB).
        QTest::newRow("SVG named .gif")
            << "vector.gif"
            << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='12000' height='12000'/>")
            << QStringLiteral("Unsupported image format");
        // PBM cannot tell its size before decoding, so the cap never sees it.
        QTest::newRow("PBM named .gif") << "bitmap.gif" << QByteArray("P4\n60000 60000\n")
                                        << QStringLiteral("Unsupported image format");
    }

    void refuses_hostile_files_before_decoding()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, failure);
        const QString path = scratch.filePath(name);
        QVERIFY(write_bytes(path, bytes));
        const QString read_failure = failure_of([&] { ImageIO::read(path); });
        QVERIFY2(read_failure.startsWith(failure), qPrintable(read_failure));
        QCOMPARE(failure_of([&] { ImageIO::check_readable(path); }), read_failure);
    }

    // The counterpart to the refused screen: the same bytes with a modest size must read, and the
    // picture has the size of the 3 x 2 screen rather than of its 1 x 1 frame.
    void small_gif_screen_still_reads()
    {
        const QString path = scratch.filePath(QStringLiteral("small-screen.gif"));
        QVERIFY(write_bytes(path, gif_with_screen(3, 2)));
        QCOMPARE(ImageIO::read(path).size(), QSize(3, 2));
    }

    // GIF keeps each side in 16 bits, so 65535 is the largest that fits; 65536 would be stored as
    // 0. Width and height are tried separately, as each needs its own check.
    void gif_sides_stop_at_65535_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("written");
        QTest::newRow("65535 wide") << QSize(65535, 1) << true;
        QTest::newRow("65536 wide") << QSize(65536, 1) << false;
        QTest::newRow("65536 high") << QSize(1, 65536) << false;
    }

    // Wider GIFs used to come out with the width wrapped to 16 bits.
    void gif_sides_stop_at_65535()
    {
        QFETCH(QSize, size);
        QFETCH(bool, written);
        const QString path = scratch.filePath(QStringLiteral("long.gif"));
        QVERIFY(write_bytes(path, "old contents"));
        QImage image(size, QImage::Format_RGB32);
        image.fill(qRgb(200, 10, 10));
        const QString failure = failure_of([&] { ImageIO::write(image, path); });
        if (written) {
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QCOMPARE(ImageIO::read(path).size(), size);
        } else {
            // The message must name the limit, and the file written beforehand must be untouched,
            // so the check has to run before the target is replaced.
            QVERIFY2(failure.contains(QStringLiteral("65535")), qPrintable(failure));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("old contents"));
        }
    }

    // Each limit is tried at the last accepted side and one pixel beyond. The limit column holds
    // the number the message must mention, with 0 standing for a size that is written and read
    // back.
    void longest_side_per_format_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("limit"); // 0: written
        QTest::newRow("JPEG 65500 wide") << "wide.jpg" << QSize(65500, 1) << 0;
        QTest::newRow("JPEG 65501 wide") << "wide.jpg" << QSize(65501, 1) << 65500;
        QTest::newRow("JPEG 65501 high") << "high.jpeg" << QSize(1, 65501) << 65500;
        QTest::newRow("WebP 16383 wide") << "wide.webp" << QSize(16383, 1) << 0;
        QTest::newRow("WebP 16384 wide") << "wide.webp" << QSize(16384, 1) << 16383;
    }

    // The encoders refuse longer sides with no more than "Unknown error";
    // the refusal comes first and says why, in new files and old alike.
    void longest_side_per_format()
    {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(int, limit);
        const QString path = scratch.filePath(name);
        QVERIFY(write_bytes(path, "old contents"));
        QImage image(size, QImage::Format_RGB32);
        image.fill(qRgb(10, 200, 10));
        const QString failure = failure_of([&] { ImageIO::write(image, path); });
        if (limit == 0) {
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QCOMPARE(ImageIO::read(path).size(), size);
            return;
        }
        QVERIFY2(failure.contains(QString::number(limit)), qPrintable(failure));
        QVERIFY2(!failure.contains(QStringLiteral("Unknown error")), qPrintable(failure));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("old contents"));
        // The subfolder keeps new files apart from the old ones in scratch. As refusals leave
        // nothing behind, it stays empty from row to row, which the listing at the end depends on.
        const QString fresh = scratch.filePath(QStringLiteral("new/") + name);
        QVERIFY(QDir().mkpath(QFileInfo(fresh).path()));
        // The message contains the path, so the old path is swapped for the new one before the
        // texts are compared. Apart from that, write and write_new must refuse in the same words.
        QCOMPARE(failure_of([&] { ImageIO::write_new(image, fresh); }),
            QString(failure).replace(path, fresh));
        // Hidden files are listed too, so a temporary file left beside the target would also fail
        // the test.
        QCOMPARE(
            QDir(QFileInfo(fresh).path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void full_disk_keeps_the_old_file_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("small PNG") << "photo.png";
        QTest::newRow("small GIF") << "photo.gif";
        QTest::newRow("small JPEG") << "photo.jpg";
    }

    // A photo small enough to sit in the file's buffer until commit() used to
    // leave an empty file behind and be reported as saved.
    void full_disk_keeps_the_old_file()
    {
        QFETCH(QString, name);
        const TmpfsMount disk(scratch.filePath(QStringLiteral("disk")));
        // Where the small file system cannot be mounted the row is skipped, since filling the real
        // disk is no alternative.
        if (!disk.mounted())
            QSKIP(qPrintable(disk.skip_reason()));
        const QString path = scratch.filePath(QStringLiteral("disk/") + name);
        // The old photo must be stored before the disk is filled, or there would be no room for
        // it.
        QVERIFY(write_bytes(path, "old photo"));
        QVERIFY(disk.fill());
        const QString failure
            = failure_of([&] { ImageIO::write(gradient(QSize(8, 8), false), path); });
        QVERIFY2(failure.startsWith(QStringLiteral("无法写入文件")), qPrintable(failure));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("old photo"));
        QCOMPARE(QDir(scratch.filePath(QStringLiteral("disk"))).entryList(QDir::Files),
            QStringList {name});
    }

    // Qt alone refuses this: 36 megapixels at 4 bytes each is above its 128 MB.
    void opens_photos_above_qts_default_limit()
    {
        const QString path = scratch.filePath(QStringLiteral("big.png"));
        {
            // The inner scope frees this picture before the file is read, so two of 144 MB are not
            // held at once.
            QImage big(6000, 6000, QImage::Format_RGB32);
            big.fill(qRgb(10, 20, 30));
            QVERIFY(big.save(path));
        }
        const QImage back = ImageIO::read(path);
        QCOMPARE(back.size(), QSize(6000, 6000));
        // The last pixel of the last row shows that the picture was decoded to its end.
        QCOMPARE(back.pixel(5999, 5999), qRgb(10, 20, 30));
    }

    void temp_png_is_left_for_the_caller_data()
    {
        QTest::addColumn<QImage>("image");
        const QImage rgba = gradient(QSize(19, 7), true);
        QTest::newRow("cut-out") << rgba;
        QTest::newRow("opaque RGB32") << gradient(QSize(19, 7), false);
        QTest::newRow("premultiplied") << rgba.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // Narrow odd widths make row padding matter: QImage aligns rows to 4 bytes, so 5 grey
        // pixels take 8 bytes, and 7 RGB pixels take 24 instead of 21. A writer that ignored this
        // would shear the picture.
        QTest::newRow("grey") << photo_test::noise(QSize(5, 9), QImage::Format_Grayscale8, 4);
        QTest::newRow("24-bit RGB") << photo_test::noise(QSize(7, 3), QImage::Format_RGB888, 5);
        QTest::newRow("16-bit RGBA") << rgba.convertToFormat(QImage::Format_RGBA64);
    }

    void temp_png_is_left_for_the_caller()
    {
        QFETCH(QImage, image);
        // Must exist before write_temp_png is called, so that the file lands in this directory and
        // its entries can be checked.
        const PrivateTempDir temp;
        const QString path = ImageIO::write_temp_png(image);
        QVERIFY(path.endsWith(QStringLiteral(".png")));
        QVERIFY(path.startsWith(temp.path()));
        const QImage back(path);
        QCOMPARE(back.hasAlphaChannel(), image.hasAlphaChannel());
        // Premultiplied colours are rounded, and at alpha 0 they are lost, so straight values
        // cannot be recovered exactly. Such a picture is compared in its own form, the others as
        // plain ARGB32.
        const QImage::Format compared = image.format() == QImage::Format_ARGB32_Premultiplied
            ? QImage::Format_ARGB32_Premultiplied
            : QImage::Format_ARGB32;
        QCOMPARE(photo_test::max_difference(
                     back.convertToFormat(compared), image.convertToFormat(compared)),
            0);
        // The caller owns the file and deletes it. An empty directory afterwards shows that it was
        // the only one made.
        QVERIFY(QFile::remove(path));
        QVERIFY(temp.entries().isEmpty());
    }

    // A null image has no pixels to save. The call must fail, and any temporary file it may have
    // created must be gone by then.
    void failed_temp_png_leaves_nothing()
    {
        const PrivateTempDir temp;
        QVERIFY(!failure_of([] { ImageIO::write_temp_png(QImage()); }).isEmpty());
        QVERIFY(temp.entries().isEmpty());
    }
};

} // namespace tessavo

// Runs the slots under a QCoreApplication, so no display is needed; QImage and its readers and
// writers work without one. The class is declared in a .cpp file, so its moc output has to be
// included below.
QTEST_GUILESS_MAIN(tessavo::TestPhotoImageIO)
#include "tst_photo_image_io.moc"
