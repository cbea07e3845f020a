// Saving ID photos (dpi, KB range) and laying them out on print sheets.

#include "face_test_images.h"
#include "photo/idphoto/id_photo_save.h"
#include "photo/idphoto/print_sheet.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>

namespace tessavo {

namespace {

// A 一寸-sized crop of the astronaut with 300 dpi recorded.
QImage portrait(int dpi = 300)
{
    QImage photo
        = face_image("astronaut.png").copy(110, 20, 295, 413).convertToFormat(QImage::Format_RGB32);
    photo.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
    photo.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    return photo;
}

// The density of a JFIF file's APP0 segment, read from the bytes themselves.
int jfif_dpi(const QByteArray &bytes)
{
    if (bytes.size() < 18 || !bytes.startsWith("\xFF\xD8\xFF\xE0")
        || bytes.mid(6, 5) != "JFIF\0"_qba || bytes[13] != 1) // unit 1: dots per inch
        return -1;
    return qFromBigEndian<quint16>(bytes.constData() + 14);
}

// The dpi of a PNG's pHYs chunk (pixels per metre), from the bytes.
int png_dpi(const QByteArray &bytes)
{
    const qsizetype at = bytes.indexOf("pHYs");
    if (at < 0 || at + 13 > bytes.size() || bytes[at + 12] != 1) // unit 1: metre
        return -1;
    return int(std::lround(qFromBigEndian<quint32>(bytes.constData() + at + 4) * 0.0254));
}

} // namespace

/** File output of the ID-photo tool. */
class TestIdPhotoOutput : public QObject
{
    Q_OBJECT

private slots:
    void dpi_is_written_data();
    void dpi_is_written();
    void kb_range_is_met_data();
    void kb_range_is_met();
    void impossible_kb_range_writes_nothing_data();
    void impossible_kb_range_writes_nothing();
    void sheet_layout_data();
    void sheet_layout();
    void sheet_rendering();

private:
    QTemporaryDir scratch;
};

void TestIdPhotoOutput::dpi_is_written_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("dpi");
    QTest::newRow("JPEG 300 dpi") << QStringLiteral("a.jpg") << 300;
    QTest::newRow("JPEG 350 dpi (身份证)") << QStringLiteral("b.jpeg") << 350;
    QTest::newRow("PNG 300 dpi") << QStringLiteral("c.png") << 300;
    QTest::newRow("PNG 350 dpi") << QStringLiteral("d.png") << 350;
}

void TestIdPhotoOutput::dpi_is_written()
{
    QFETCH(QString, name);
    QFETCH(int, dpi);
    const QString path = scratch.filePath(name);
    const auto outcome = id_photo_save::save(portrait(dpi), path, {});
    QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(name.endsWith(QLatin1StringView(".png")) ? png_dpi(bytes) : jfif_dpi(bytes), dpi);
    const QImage back(path);
    QCOMPARE(back.size(), QSize(295, 413));
    QCOMPARE(int(std::lround(back.dotsPerMeterX() * 0.0254)), dpi);
    // compressed: a PNG once came out at raw size (its writer reads the
    // JPEG quality as a compression level); a PNG stays lossless
    QVERIFY2(bytes.size() < 295 * 413 * 3 * 8 / 10, qPrintable(QString::number(bytes.size())));
    if (name.endsWith(QLatin1StringView(".png")))
        QCOMPARE(back.convertToFormat(QImage::Format_RGB32), portrait(dpi));
}

void TestIdPhotoOutput::kb_range_is_met_data()
{
    QTest::addColumn<int>("min_kb");
    QTest::addColumn<int>("max_kb");
    QTest::newRow("20-50 KB") << 20 << 50;
    QTest::newRow("10-15 KB") << 10 << 15;
    QTest::newRow("5-60 KB: best quality under 60") << 5 << 60;
}

void TestIdPhotoOutput::kb_range_is_met()
{
    QFETCH(int, min_kb);
    QFETCH(int, max_kb);
    const QImage photo = portrait();
    const QString path = scratch.filePath(QStringLiteral("range.jpg"));
    const auto outcome = id_photo_save::save(photo, path, {min_kb, max_kb});
    QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
    const qint64 size = QFile(path).size();
    qInfo("quality %d, %lld bytes", outcome.quality, size);
    QCOMPARE(size, outcome.bytes);
    QVERIFY(size >= min_kb * 1024 && size <= max_kb * 1024);
    // no higher quality would still fit
    if (outcome.quality < 100)
        QVERIFY(id_photo_save::encode(photo, "jpg", outcome.quality + 1).size() > max_kb * 1024);
    QCOMPARE(jfif_dpi(id_photo_save::encode(photo, "jpg", outcome.quality)), 300);
}

void TestIdPhotoOutput::impossible_kb_range_writes_nothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("min_kb");
    QTest::addColumn<int>("max_kb");
    QTest::addColumn<QString>("says");
    QTest::newRow("below the lowest quality")
        << QStringLiteral("x.jpg") << 1 << 2 << QStringLiteral("以内");
    QTest::newRow("above the highest quality")
        << QStringLiteral("y.jpg") << 400 << 500 << QStringLiteral("无法达到 400 KB");
    QTest::newRow("PNG outside the range")
        << QStringLiteral("z.png") << 1 << 2 << QStringLiteral("JPEG");
}

void TestIdPhotoOutput::impossible_kb_range_writes_nothing()
{
    QFETCH(QString, name);
    QFETCH(int, min_kb);
    QFETCH(int, max_kb);
    QFETCH(QString, says);
    const QString path = scratch.filePath(name);
    const auto outcome = id_photo_save::save(portrait(), path, {min_kb, max_kb});
    QVERIFY2(outcome.error.contains(says), qPrintable(outcome.error));
    QVERIFY(!QFile::exists(path));
}

void TestIdPhotoOutput::sheet_layout_data()
{
    QTest::addColumn<QSize>("photo");
    QTest::addColumn<QSize>("paper");
    QTest::addColumn<QSize>("sheet");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    // 6-inch, 一寸: 3 x 4 upright beats 5 x 2 lying
    QTest::newRow("一寸 on 6-inch")
        << QSize(295, 413) << QSize(1800, 1200) << QSize(1200, 1800) << 3 << 4;
    QTest::newRow("二寸 on 6-inch: a tie stays landscape")
        << QSize(413, 579) << QSize(1800, 1200) << QSize(1800, 1200) << 4 << 1;
    // 5-inch, 一寸: 3 x 3 upright beats 4 x 2 lying
    QTest::newRow("一寸 on 5-inch")
        << QSize(295, 413) << QSize(1500, 1050) << QSize(1050, 1500) << 3 << 3;
    QTest::newRow("美国签证 on 5-inch")
        << QSize(600, 600) << QSize(1500, 1050) << QSize(1500, 1050) << 2 << 1;
    QTest::newRow("too large for the paper")
        << QSize(1300, 1300) << QSize(1500, 1050) << QSize(1500, 1050) << 0 << 0;
}

void TestIdPhotoOutput::sheet_layout()
{
    QFETCH(QSize, photo);
    QFETCH(QSize, paper);
    QFETCH(QSize, sheet);
    QFETCH(int, columns);
    QFETCH(int, rows);
    const auto layout = print_sheet::layout(photo, paper);
    QCOMPARE(layout.sheet, sheet);
    QCOMPARE(layout.copies.size(), columns * rows);
    if (layout.copies.isEmpty())
        return;
    const QRect inner = QRect(QPoint(0, 0), sheet)
                            .adjusted(print_sheet::margin, print_sheet::margin,
                                -print_sheet::margin, -print_sheet::margin);
    QRect grid;
    for (qsizetype i = 0; i < layout.copies.size(); ++i) {
        const QRect r = layout.copies[i];
        QCOMPARE(r.size(), photo);
        QVERIFY(inner.contains(r));
        grid |= r;
        // row by row, a gap apart
        if (i % columns)
            QCOMPARE(r.left() - layout.copies[i - 1].right() - 1, print_sheet::gap);
        if (i >= columns)
            QCOMPARE(r.top() - layout.copies[i - columns].bottom() - 1, print_sheet::gap);
    }
    // centred to the pixel
    QVERIFY(std::abs(grid.left() - (sheet.width() - grid.right() - 1)) <= 1);
    QVERIFY(std::abs(grid.top() - (sheet.height() - grid.bottom() - 1)) <= 1);
}

void TestIdPhotoOutput::sheet_rendering()
{
    const QImage photo = portrait();
    const auto layout = print_sheet::layout(photo.size(), print_sheet::papers().at(0).pixels);
    const QImage sheet = print_sheet::render(photo, layout);
    QCOMPARE(sheet.size(), QSize(1200, 1800));
    QCOMPARE(int(std::lround(sheet.dotsPerMeterX() * 0.0254)), 300);
    for (const QRect &r : layout.copies)
        QCOMPARE(sheet.copy(r), photo.convertToFormat(sheet.format()));
    // a cut line runs through the middle of the gap between the first two
    // copies, and the gap is white beside it
    const QRect a = layout.copies[0], b = layout.copies[1];
    const int x = a.right() + 1 + print_sheet::gap / 2;
    QCOMPARE(b.left() - print_sheet::gap / 2, x);
    QVERIFY(qGray(sheet.pixel(x, a.center().y())) < 230);
    QCOMPARE(sheet.pixel(x - 3, a.center().y()), qRgb(255, 255, 255));
    QCOMPARE(sheet.pixel(5, 5), qRgb(255, 255, 255));
}

} // namespace tessavo

QTEST_GUILESS_MAIN(tessavo::TestIdPhotoOutput)
#include "tst_id_photo_output.moc"
