/*
 * Makes synthetic images from fixed seeds, encodes them in memory and compares what decoders
 * return with the source, byte for byte. cases() feeds both the check inside this process and the
 * one that runs outside programs, while layout_of() and packed_bytes() bring source and result to
 * one byte layout first. The outside programs get their input as files in the scratch folder,
 * where a shared stem ties a PNG to its expected pixels, mode and name. Separate tests look at the
 * size of a flat image, at the Huffman code builder on its own, and at 16-bit images saved through
 * ImageIO::write.
 */
#include "photo/io/huffman_code.h"
#include "photo/io/image_io.h"
#include "photo_test_support.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace tessavo {

namespace {

// A photo as JPEG leaves it: a gradient with noise that the three colours
// largely share, so filtered rows repeat whole pixels; alpha is a soft ramp.
QImage photo_like(QSize size, QImage::Format format, quint32 seed)
{
    // Drawn in ARGB32 and converted at the end, so that one formula serves every format. The fixed
    // seed gives the same pixels on each call, which lets two tests build the table separately and
    // still talk about the same images.
    QImage image(size, QImage::Format_ARGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < size.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // One draw from -8 to 8 moves the three colours of a pixel together; channel() then
            // adds its own -1 to 1. The alpha ramp starts at a third of the width: 300 pixels
            // wide, it is 0 up to x = 100, 8 at x = 101 and 255 from x = 132. A picture one pixel
            // wide is therefore fully transparent.
            const int shared = int(random.bounded(17)) - 8;
            const auto channel = [&](int base) {
                return std::clamp(base + shared + int(random.bounded(3)) - 1, 0, 255);
            };
            line[x]
                = qRgba(channel(x * 200 / size.width() + 20), channel(y * 200 / size.height() + 20),
                    channel(100), std::clamp((x - size.width() / 3) * 8, 0, 255));
        }
    }
    return image.convertToFormat(format);
}

// fill() stores the number as the raw pixel value without converting it. That suits ARGB32, which
// the callers pass; in another format the same number could mean a different colour.
QImage filled(QSize size, QImage::Format format, QRgb colour)
{
    QImage image(size, format);
    image.fill(colour);
    return image;
}

QImage checkerboard(QSize size)
{
    // Cells are 3 pixels wide and 2 high, so 33 x 17 ends in a row of cells one pixel high, and
    // its lines carry 3 bytes of padding that must not reach the PNG.
    QImage image(size, QImage::Format_Grayscale8);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            image.scanLine(y)[x] = (x / 3 + y / 2) % 2 ? 255 : 0;
    }
    return image;
}

// What a PNG of the image holds, in Qt's format of the same bytes and the
// mode Pillow gives it.
struct PngLayout
{
    QImage::Format format;
    const char *pillow_mode;
};

PngLayout layout_of(const QImage &image)
{
    // Grey is asked first because it has a layout of its own. The alpha question depends on the
    // format, not on the pixels: an opaque ARGB32 image still counts as RGBA, while RGBX counts as
    // RGB. For a palette the colour table decides.
    if (image.format() == QImage::Format_Grayscale8)
        return {QImage::Format_Grayscale8, "L"};
    if (image.hasAlphaChannel())
        return {QImage::Format_RGBA8888, "RGBA"};
    return {QImage::Format_RGB888, "RGB"};
}

// The pixel bytes row after row, without the padding at the end of lines.
QByteArray packed_bytes(const QImage &image)
{
    QByteArray bytes;
    // Holds for depths of whole bytes, which the layouts 8, 24 and 32 are. QImage pads lines to 4
    // bytes: 37 RGB pixels take 111 bytes in a line of 112, and the last byte has no defined value
    // to compare.
    const qsizetype row = qsizetype(image.width()) * image.depth() / 8;
    for (int y = 0; y < image.height(); ++y)
        bytes.append(reinterpret_cast<const char *>(image.constScanLine(y)), row);
    return bytes;
}

QByteArray encoded(const QImage &image)
{
    // An empty array means that the encoder refused or failed; callers check for it before they
    // decode, as a real PNG is never empty.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!ImageIO::write_png_fast(image, &buffer))
        return {};
    return png;
}

// The shapes where the encoder's rows, deflate blocks (256 KiB of filtered
// rows) and matches have edges, in every pixel layout it writes.
QList<std::pair<QByteArray, QImage>> cases()
{
    // An odd width leaves padding after RGB and grey lines. The sizes further down are chosen
    // against the 262,144-byte block: 300 x 700 RGBA filters to 700 x 1201 = 840,700 bytes, more
    // than three blocks, and one row of 70,000 pixels takes 280,001 bytes, more than a whole
    // block. The size check in other_readers_agree() picks its two photos by how their names
    // begin, so renaming them here must be matched there.
    const QSize odd(37, 23);
    return {
        {"cut-out, odd width", photo_like(odd, QImage::Format_ARGB32, 1)},
        {"premultiplied cut-out", photo_like(odd, QImage::Format_ARGB32_Premultiplied, 2)},
        {"opaque RGB32 as RGB", photo_like(odd, QImage::Format_RGB32, 3)},
        {"RGBA bytes", photo_like(odd, QImage::Format_RGBA8888, 4)},
        {"RGBX bytes", photo_like(odd, QImage::Format_RGBX8888, 5)},
        {"24-bit RGB", photo_like(odd, QImage::Format_RGB888, 6)},
        {"grey", photo_like(odd, QImage::Format_Grayscale8, 7)},
        {"palette", photo_like(odd, QImage::Format_Indexed8, 8)},
        {"1 x 1 cut-out", photo_like(QSize(1, 1), QImage::Format_ARGB32, 9)},
        {"1 x 1 RGB", photo_like(QSize(1, 1), QImage::Format_RGB32, 10)},
        {"1 x 1 grey", photo_like(QSize(1, 1), QImage::Format_Grayscale8, 11)},
        {"one column", photo_like(QSize(1, 300), QImage::Format_ARGB32, 12)},
        {"one row", photo_like(QSize(300, 1), QImage::Format_RGB32, 13)},
        {"grey, one row", photo_like(QSize(301, 1), QImage::Format_Grayscale8, 14)},
        {"photo over several blocks", photo_like(QSize(300, 700), QImage::Format_ARGB32, 15)},
        {"RGB photo over several blocks", photo_like(QSize(401, 500), QImage::Format_RGB32, 16)},
        {"rows longer than a block", photo_like(QSize(70000, 3), QImage::Format_ARGB32, 17)},
        {"flat colour, runs past the longest match",
            filled(QSize(700, 400), QImage::Format_ARGB32, qRgba(30, 144, 255, 200))},
        {"transparent black", filled(QSize(64, 64), QImage::Format_ARGB32, 0)},
        {"two grey values", checkerboard(QSize(33, 17))},
        {"noise, nothing repeats", photo_test::noise(QSize(257, 131), QImage::Format_ARGB32, 18)},
        {"RGB noise", photo_test::noise(QSize(255, 129), QImage::Format_RGB32, 19)},
    };
}

// Returns an empty string on success and otherwise a sentence for the test log. The output is kept
// for failures alone, with standard error merged in so that the program's complaint is part of it.
// A crash is tested beside the exit code, because the code means nothing after one.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted())
        return program + QStringLiteral(" did not start: ") + process.errorString();
    if (!process.waitForFinished(120000))
        return program + QStringLiteral(" timed out");
    const QString output = QString::fromUtf8(process.readAll());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + QStringLiteral(" failed: ") + output;
    return {};
}

} // namespace

// The fast PNG encoder checked by independent readers: Qt's plugin (libpng),
// Pillow (zlib) and pngcheck.
class TestPhotoPngWriter : public QObject
{
    Q_OBJECT

private:
    // One folder for the whole run, deleted with the test object. The files for Pillow go into a
    // subfolder, so that the script is handed a folder with nothing else in it.
    QTemporaryDir scratch;

private slots:
    void qt_reads_the_same_pixels_data()
    {
        QTest::addColumn<QImage>("image");
        for (const auto &[name, image] : cases())
            QTest::newRow(name.constData()) << image;
    }

    void qt_reads_the_same_pixels()
    {
        QFETCH(QImage, image);
        const QByteArray png = encoded(image);
        QVERIFY(!png.isEmpty());
        QImage back;
        QVERIFY(back.loadFromData(png, "PNG"));
        // Qt may hand back another format than the one encoded, so both sides are converted to the
        // PNG's own layout. For the premultiplied case this also requires the encoder to undo the
        // multiplication with the same rounding as convertToFormat().
        const PngLayout layout = layout_of(image);
        QCOMPARE(back.size(), image.size());
        QCOMPARE(back.hasAlphaChannel(), image.hasAlphaChannel());
        // isGrayscale() alone would not do: it also says yes to a 32-bit image whose pixels all
        // happen to be grey, as in the transparent black case. The depth tells the two apart.
        QCOMPARE(
            back.isGrayscale() && back.depth() == 8, layout.format == QImage::Format_Grayscale8);
        QVERIFY(packed_bytes(back.convertToFormat(layout.format))
            == packed_bytes(image.convertToFormat(layout.format)));
    }

    // Pillow inflates with zlib, which checks every code and the checksum;
    // pngcheck checks the chunks. The photo-like cases also have to stay
    // within 5 % of zlib's fastest level with adaptive filters (Pillow's).
    void other_readers_agree()
    {
        const QString dir = scratch.filePath(QStringLiteral("pngs"));
        QVERIFY(QDir().mkpath(dir));
        QStringList files;
        QMap<QString, qint64> ours;
        int index = 0;
        for (const auto &[name, image] : cases()) {
            // Stems count up as case00, case01 and so on in table order. The script's report uses
            // them as its key, and they are the keys of the size map too.
            const QString stem
                = dir + QStringLiteral("/case%1").arg(index++, 2, 10, QLatin1Char('0'));
            const QByteArray png = encoded(image);
            QVERIFY2(!png.isEmpty(), name.constData());
            const PngLayout layout = layout_of(image);
            for (const auto &[suffix, bytes] : {std::pair {".png", png},
                     {".raw", packed_bytes(image.convertToFormat(layout.format))},
                     {".mode", QByteArray(layout.pillow_mode)}, {".name", name}}) {
                // The file closes at the end of each round, which flushes it before the outside
                // programs start reading.
                QFile file(stem + QLatin1String(suffix));
                QVERIFY(file.open(QIODevice::WriteOnly));
                QCOMPARE(file.write(bytes), bytes.size());
            }
            files << stem + QStringLiteral(".png");
            ours[QFileInfo(stem).fileName()] = png.size();
        }
        // A missing tool fails the test instead of skipping it, so a green run means that pngcheck
        // did look at the files.
        const QString pngcheck = QStandardPaths::findExecutable(QStringLiteral("pngcheck"));
        QVERIFY2(!pngcheck.isEmpty(), "pngcheck is missing: run scripts/deps.sh");
        const QString checked = run(pngcheck, QStringList {QStringLiteral("-q")} + files);
        QVERIFY2(checked.isEmpty(), qPrintable(checked));

        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(TESSAVO_PILLOW_REFERENCE), QStringLiteral("png_check"), dir});
        QVERIFY(python.waitForFinished(120000));
        const QString report = QString::fromUtf8(python.readAllStandardOutput());
        QVERIFY2(python.exitCode() == 0,
            qPrintable(report + QString::fromUtf8(python.readAllStandardError())));
        // Each line: the case's stem and the size of Pillow's level-1 file.
        int compared = 0;
        for (const QString &line : report.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList words = line.split(QLatin1Char(' '));
            QCOMPARE(words.size(), 2);
            QFile name_file(dir + QLatin1Char('/') + words[0] + QStringLiteral(".name"));
            QVERIFY(name_file.open(QIODevice::ReadOnly));
            const QByteArray name = name_file.readAll();
            if (!name.startsWith("photo over") && !name.startsWith("RGB photo"))
                continue;
            const qint64 level1 = words[1].toLongLong();
            // Integer arithmetic rounds the limit down: a level-1 file of 200,001 bytes allows
            // 210,001. Being smaller than Pillow's file is fine; there is no lower bound.
            QVERIFY2(ours[words[0]] <= level1 * 105 / 100,
                qPrintable(QStringLiteral("%1: %2 bytes against zlib level 1's %3")
                               .arg(QString::fromUtf8(name))
                               .arg(ours[words[0]])
                               .arg(level1)));
            ++compared;
        }
        // Without this count an empty report, or a renamed photo case, would let the size check
        // pass without comparing anything.
        QCOMPARE(compared, 2);
    }

    void flat_colour_costs_next_to_nothing()
    {
        // The filtered rows come to 1500 x 8001 = 12,001,500 bytes. Deflate's longest match covers
        // 258 bytes, so at least 46,518 matches are needed, and the limit leaves about 17 bits for
        // each.
        const QImage image
            = filled(QSize(2000, 1500), QImage::Format_ARGB32, qRgba(9, 99, 199, 255));
        const QByteArray png = encoded(image);
        // 12 MB of pixels; zlib at level 1 makes about 50 KB of it.
        QVERIFY2(png.size() < 100'000, qPrintable(QString::number(png.size())));
    }

    void huffman_codes_fit_deflate_data()
    {
        QTest::addColumn<QList<quint32>>("counts");
        QTest::addColumn<int>("limit");
        // Fibonacci counts make the deepest tree there is: 29 levels unlimited.
        QList<quint32> fibonacci {1, 1};
        while (fibonacci.size() < 30)
            fibonacci << fibonacci[fibonacci.size() - 1] + fibonacci[fibonacci.size() - 2];
        QTest::newRow("deeper than 15 bits") << fibonacci << 15;
        // Deflate describes its code lengths with a second code of 19 symbols and at most 7 bits.
        // Nineteen Fibonacci counts would go 18 levels deep, so the limit has to reshape the tree.
        QTest::newRow("code-length code, 7 bits") << fibonacci.mid(0, 19) << 7;
        // A lone symbol with a 1-bit code fills half of the code space. For a sum of exactly 1 a
        // symbol that never occurs must get a code as well; the next row asks the same where no
        // symbol occurs at all.
        QTest::newRow("one symbol still gets a partner") << QList<quint32> {0, 0, 5, 0} << 15;
        QTest::newRow("no symbol at all") << QList<quint32> {0, 0, 0} << 15;
        QTest::newRow("even counts") << QList<quint32>(286, 1000) << 15;
    }

    // Every inflater wants complete codes (the lengths' Kraft sum exactly 1)
    // no longer than the limit, with a code for every symbol that occurs.
    void huffman_codes_fit_deflate()
    {
        QFETCH(QList<quint32>, counts);
        QFETCH(int, limit);
        QList<quint32> lengths(counts.size());
        huffman::code_lengths(counts.constData(), int(counts.size()), limit, lengths.data());
        // The Kraft sum is scaled by 2^limit to stay in whole numbers: with a limit of 15 a 1-bit
        // code adds 16,384, and two of them reach 32,768. The length is checked against the limit
        // first, so the shift cannot go negative.
        quint64 kraft = 0;
        for (qsizetype i = 0; i < counts.size(); ++i) {
            QVERIFY(lengths[i] <= quint32(limit));
            QVERIFY(counts[i] == 0 || lengths[i] > 0);
            if (lengths[i])
                kraft += quint64(1) << (limit - int(lengths[i]));
        }
        QCOMPARE(kraft, quint64(1) << limit);
        // Deflate sends a code from its lowest bit: no code may begin another.
        QList<quint32> codes(counts.size());
        huffman::canonical_codes(lengths.constData(), int(lengths.size()), codes.data());
        for (qsizetype i = 0; i < counts.size(); ++i) {
            for (qsizetype j = 0; j < counts.size(); ++j) {
                // Symbols without a code drop out on either side: as i by the zero test, as j
                // because any length is greater than 0. Codes of equal length stay in, so two
                // symbols with the same code are caught here too.
                if (i == j || !lengths[i] || lengths[i] > lengths[j])
                    continue;
                // The low bits of the longer code are those sent first. If i has the 1-bit code 0
                // and j the bits 10, j's lowest bit is 0 and clashes with i; with the bits 01 it
                // is 1 and does not.
                const quint32 head = codes[j] & ((1u << lengths[i]) - 1);
                QVERIFY2(
                    head != codes[i], qPrintable(QStringLiteral("%1 begins %2").arg(i).arg(j)));
            }
        }
    }

    void sixteen_bits_go_through_qts_writer_data()
    {
        QTest::addColumn<QImage>("image");
        // The values use both bytes and stay below 65,536, the largest being 12 x 4099 + 6 x 257 +
        // 1 = 50,731. At x = 1, y = 0 the value is 4100; cut to 8 bits and widened again it would
        // come back as 4112.
        QImage grey(13, 7, QImage::Format_Grayscale16);
        for (int y = 0; y < grey.height(); ++y) {
            auto *line = reinterpret_cast<quint16 *>(grey.scanLine(y));
            for (int x = 0; x < grey.width(); ++x)
                line[x] = quint16(x * 4099 + y * 257 + 1);
        }
        QTest::newRow("16-bit grey") << grey;
        QTest::newRow("16-bit RGBA") << photo_like(QSize(13, 7), QImage::Format_ARGB32, 20)
                                            .convertToFormat(QImage::Format_RGBA64);
    }

    // The fast encoder writes 8 bits per channel; a 16-bit photo saved as PNG
    // keeps all 16.
    void sixteen_bits_go_through_qts_writer()
    {
        QFETCH(QImage, image);
        const QString path = scratch.filePath(QStringLiteral("deep.png"));
        ImageIO::write(image, path);
        QImageReader reader(path);
        const QImage back = reader.read();
        // Both rows write the same path. Comparing the format first gives a readable failure, and
        // it would also expose a file left from the other row if a write had not happened.
        QCOMPARE(back.format(), image.format());
        QVERIFY(back == image);
    }
};

} // namespace tessavo

// Runs with a core application and no display, which is enough for QImage.
QTEST_GUILESS_MAIN(tessavo::TestPhotoPngWriter)
#include "tst_photo_png_writer.moc"
