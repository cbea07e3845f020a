// The ID-photo geometry on a real portrait, measured again on the result:
// the face mesh is run on the rendered photo and the crown is read from its
// background, so a mistake in placing or rendering shows.

#include "face_test_images.h"
#include "photo/face/face_finder.h"
#include "photo/idphoto/id_photo_layout.h"
#include "photo/idphoto/id_photo_render.h"
#include "photo/idphoto/id_photo_sizes.h"
#include "photo/imaging/photo_error.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>
#include <numbers>

namespace tessavo {

namespace {

const QColor blue(67, 142, 219);

QImage astronaut(double factor = 1)
{
    return face_image("astronaut.png", factor);
}

// The first row from the top where 15 % of a band across the face differs
// clearly from the background colour.
int crown_row(const QImage &out, double centre_x, double half_band)
{
    for (int y = 0; y < out.height(); ++y) {
        int differ = 0, total = 0;
        for (int x = int(centre_x - half_band); x <= int(centre_x + half_band); ++x) {
            const QColor c = out.pixelColor(x, y);
            differ += std::abs(c.red() - blue.red()) + std::abs(c.green() - blue.green())
                    + std::abs(c.blue() - blue.blue())
                > 90;
            ++total;
        }
        if (differ >= 0.15 * total)
            return y;
    }
    return -1;
}

IdPhotoSize size_named(const QString &name)
{
    for (const IdPhotoSize &s : id_photo_sizes()) {
        if (s.name == name)
            return s;
    }
    return {};
}

} // namespace

/** Placement of the head in ID photos of each size. */
class TestIdPhoto : public QObject
{
    Q_OBJECT

private slots:
    void size_table_is_consistent();
    void head_follows_the_size_rule_data();
    void head_follows_the_size_rule();
    void warnings_data();
    void warnings();
    void nudges_move_and_zoom();
    void rule_report_follows_nudges();
    void face_coverage_of_the_cutout();
    void working_copy_renders_like_the_full_photo();
};

void TestIdPhoto::size_table_is_consistent()
{
    QVERIFY(id_photo_sizes().size() >= 9);
    for (const IdPhotoSize &s : id_photo_sizes()) {
        // the pixels are the millimetres at the size's dpi (the US size is
        // rounded to 600 from 602)
        QVERIFY2(std::abs(s.width_px - s.width_mm * s.dpi / 25.4) < 3, qPrintable(s.name));
        QVERIFY2(std::abs(s.height_px - s.height_mm * s.dpi / 25.4) < 3, qPrintable(s.name));
    }
    QCOMPARE(size_named(QStringLiteral("申根签证")).head_fraction(), 34.0 / 45);
    QCOMPARE(size_named(QStringLiteral("护照/港澳通行证")).head_fraction(), 30.5 / 48);
    QCOMPARE(size_named(QStringLiteral("美国签证")).head_fraction(), 30.0 / 51);
    QCOMPARE(size_named(QStringLiteral("一寸")).head_fraction(), 0.65);
    // the official figures, in the units the documents give them
    const IdPhotoSize id_card = size_named(QStringLiteral("身份证"));
    QCOMPARE(id_card.pixels(), QSize(358, 441));
    QCOMPARE(id_card.dpi, 350);
    const double px = id_card.px_per_mm();
    QCOMPARE(qRound(id_card.face_min_mm * px), 193);
    QCOMPARE(qRound(id_card.face_max_mm * px), 221);
    QCOMPARE(qRound(id_card.crown_min_mm * px), 7);
    QCOMPARE(qRound(id_card.crown_max_mm * px), 21);
    QCOMPARE(qRound(id_card.eyes_above_bottom_mm * px), 207);
    QVERIFY(id_card.sized_by_face());
    const IdPhotoSize passport = size_named(QStringLiteral("护照/港澳通行证"));
    QCOMPARE(passport.pixels(), QSize(390, 567));
    QCOMPARE(passport.head_min_mm, 28.0);
    QCOMPARE(passport.head_max_mm, 33.0);
    QCOMPARE(passport.crown_fraction(), 4.0 / 48);
    QVERIFY(!passport.sized_by_face());
    const IdPhotoSize mm = custom_size_mm(40, 50, 300);
    QCOMPARE(mm.pixels(), QSize(472, 591));
    QVERIFY(custom_size_px(10, 400, 300).name.isEmpty());
}

void TestIdPhoto::head_follows_the_size_rule_data()
{
    QTest::addColumn<QString>("size");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("degrees");
    QTest::newRow("一寸") << QStringLiteral("一寸") << 2.0 << 0.0;
    QTest::newRow("身份证") << QStringLiteral("身份证") << 2.0 << 0.0;
    QTest::newRow("身份证, head turned 8 degrees") << QStringLiteral("身份证") << 2.0 << 8.0;
    QTest::newRow("护照") << QStringLiteral("护照/港澳通行证") << 2.0 << 0.0;
    QTest::newRow("美国签证") << QStringLiteral("美国签证") << 2.0 << 0.0;
    QTest::newRow("申根签证") << QStringLiteral("申根签证") << 2.0 << 0.0;
    QTest::newRow("一寸, head turned 10 degrees") << QStringLiteral("一寸") << 2.0 << 10.0;
    QTest::newRow("二寸, head turned -8 degrees, small photo")
        << QStringLiteral("二寸") << 1.0 << -8.0;
}

void TestIdPhoto::head_follows_the_size_rule()
{
    QFETCH(QString, size);
    QFETCH(double, scale);
    QFETCH(double, degrees);
    const IdPhotoSize wanted = size_named(size);
    QVERIFY(!wanted.name.isEmpty());
    const QImage photo = rotated(astronaut(scale), degrees, QColor(200, 200, 200));
    const IdPhotoSource source = id_photo::prepare(photo, wanted);
    const QImage out = id_photo::render(source.cutout, source.placement, wanted, blue);
    QCOMPARE(out.size(), wanted.pixels());

    // measured again on the result
    const Face found = face_finder::find_single_face(out);
    const FaceLandmarks &mesh = found.landmarks;
    const double h = out.height();
    const double chin = mesh.points[FaceLandmarks::chin].y();
    const QPointF eyes = (mesh.right_eye() + mesh.left_eye()) / 2;
    const int crown = crown_row(out, eyes.x(), found.detection.box.width() / 2);
    const double mm = wanted.px_per_mm();
    const double face = id_photo::face_width(mesh, mesh.roll_degrees() * std::numbers::pi / 180);
    qInfo("crown %d px, head %.1f px (%.2f mm), face %.1f px, eyes %.1f px above the bottom, "
          "roll %.2f",
        crown, chin - crown, (chin - crown) / mm, face, h - eyes.y(), mesh.roll_degrees());
    // each official range the size has, measured again on the result (a few
    // pixels of measuring error allowed); the generic rule where it has none
    const double slack = 0.01 * h;
    if (wanted.crown_max_mm > 0) {
        QVERIFY2(crown >= wanted.crown_min_mm * mm - 3 && crown <= wanted.crown_max_mm * mm + 3,
            "crown outside the official range");
    } else {
        QVERIFY2(std::abs(crown - 0.10 * h) <= 0.02 * h, "crown off the rule");
    }
    if (wanted.head_max_mm > 0) {
        QVERIFY2(chin - crown >= wanted.head_min_mm * mm - slack
                && chin - crown <= wanted.head_max_mm * mm + slack,
            "head outside the official range");
    }
    if (!wanted.sized_by_face()) {
        const double want_chin = (wanted.crown_fraction() + wanted.head_fraction()) * h;
        QVERIFY2(std::abs(chin - want_chin) <= 0.02 * h, "chin off the rule");
    }
    if (wanted.face_max_mm > 0) {
        QVERIFY2(face >= wanted.face_min_mm * mm - 3 && face <= wanted.face_max_mm * mm + 3,
            "face width outside the official range");
    }
    if (wanted.eyes_above_bottom_mm > 0)
        QVERIFY2(h - eyes.y() >= wanted.eyes_above_bottom_mm * mm - 3, "eyes too low");
    // the values shown beside the preview: every rule of the size, all met
    const QStringList report = id_photo::rule_report(source.placement, wanted);
    qInfo("%s", qPrintable(report.join(QStringLiteral("; "))));
    const int rules = (wanted.head_max_mm > 0) + (wanted.crown_max_mm > 0)
        + (wanted.face_max_mm > 0) + (wanted.eyes_above_bottom_mm > 0);
    QCOMPARE(report.size(), rules);
    QVERIFY(!report.join(QLatin1Char('\n')).contains(QStringLiteral("不符合")));
    QVERIFY2(std::abs(mesh.roll_degrees()) < 2, "eyes not level");
    QVERIFY(std::abs(eyes.x() - out.width() / 2.0) < 0.03 * out.width());
}

void TestIdPhoto::warnings_data()
{
    QTest::addColumn<QImage>("photo");
    QTest::addColumn<bool>("shoulders_cut");
    QTest::addColumn<bool>("enlarged");
    QTest::addColumn<bool>("crown_cut");
    QTest::newRow("large photo: none") << astronaut(2) << false << false << false;
    QTest::newRow("small photo: enlargement") << astronaut(0.75) << false << true << false;
    // the top of the hair cut off
    QTest::newRow("head cut at the top: crown")
        << astronaut(2).copy(0, 60, 1024, 964) << false << false << true;
    // the photo ends just below the chin
    QTest::newRow("cut below the chin: shoulders")
        << astronaut(2).copy(0, 0, 1024, 400) << true << false << false;
}

void TestIdPhoto::warnings()
{
    QFETCH(QImage, photo);
    QFETCH(bool, shoulders_cut);
    QFETCH(bool, enlarged);
    QFETCH(bool, crown_cut);
    const IdPhotoSize wanted = size_named(QStringLiteral("一寸"));
    const IdPhotoSource source = id_photo::prepare(photo, wanted);
    const QStringList texts = id_photo::warnings(source.placement, photo.size(), wanted.pixels());
    qInfo() << "scale" << source.placement.scale << texts;
    QCOMPARE(texts.contains(id_photo::shoulders_cut_text()), shoulders_cut);
    QCOMPARE(std::any_of(texts.begin(), texts.end(),
                 [](const QString &t) { return t.contains(QStringLiteral("一键清晰")); }),
        enlarged);
    QCOMPARE(texts.contains(id_photo::crown_cut_text()), crown_cut);
    if (shoulders_cut) {
        // outside the photo is plain background
        const QImage out = id_photo::render(source.cutout, source.placement, wanted, blue);
        QCOMPARE(out.pixelColor(out.width() / 2, out.height() - 1), blue);
    }
}

void TestIdPhoto::nudges_move_and_zoom()
{
    IdPhotoPlacement p;
    p.eyes = QPointF(100, 100);
    p.scale = 2;
    p.anchor = QPointF(50, 60);
    p.move_by(QPointF(5, -3));
    QCOMPARE(p.to_output().map(QPointF(100, 100)), QPointF(55, 57));
    // zooming about a point keeps that point where it is
    const QPointF fixed = p.to_output().inverted().map(QPointF(10, 20));
    p.zoom_by(1.25, QPointF(10, 20));
    QCOMPARE(p.scale, 2.5);
    const QPointF again = p.to_output().map(fixed);
    QVERIFY(QLineF(again, QPointF(10, 20)).length() < 1e-9);
}

// The dialog renders from a shrunk copy of a large photo; its placement must
// refer to the copy, so the result looks the same.
// Zooming in past the range is said beside the preview, with the values.
void TestIdPhoto::rule_report_follows_nudges()
{
    const IdPhotoSize passport = size_named(QStringLiteral("护照/港澳通行证"));
    IdPhotoPlacement p = id_photo::prepare(astronaut(2), passport).placement;
    const QStringList fitted = id_photo::rule_report(p, passport);
    QCOMPARE(fitted.size(), 2);
    QVERIFY2(fitted[0].startsWith(QStringLiteral("头部高度 30.")), qPrintable(fitted[0]));
    QVERIFY2(fitted[0].endsWith(QStringLiteral("mm（要求 28–33）")), qPrintable(fitted[0]));
    QVERIFY2(fitted[1].startsWith(QStringLiteral("头顶距上边 4.0 mm（要求 3–5）")),
        qPrintable(fitted[1]));
    // 20 % larger about the eyes: the head is 36.6 mm, the crown nearer the top
    p.zoom_by(1.2, QPointF(p.anchor));
    const QStringList zoomed = id_photo::rule_report(p, passport);
    QVERIFY2(zoomed[0].startsWith(QStringLiteral("头部高度 36.6 mm（要求 28–33，不符合）")),
        qPrintable(zoomed[0]));
    QVERIFY2(zoomed[1].contains(QStringLiteral("不符合")), qPrintable(zoomed[1]));
}

// The real cut-out keeps the face; a blank one or one with a hole in the
// face falls below what prepare() accepts.
void TestIdPhoto::face_coverage_of_the_cutout()
{
    const IdPhotoSource source
        = id_photo::prepare(astronaut(2), size_named(QStringLiteral("一寸")));
    const double real = id_photo::face_coverage(source.cutout, source.face);
    qInfo("real cut-out covers %.3f of the face", real);
    QVERIFY(real >= id_photo::min_face_coverage);

    QImage blank = source.cutout;
    blank.fill(Qt::transparent);
    QCOMPARE(id_photo::face_coverage(blank, source.face), 0.0);

    // a see-through patch a quarter of the box across, on a cheek
    QImage holed = source.cutout;
    const QRectF box = source.face.detection.box;
    {
        QPainter p(&holed);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.fillRect(QRectF(box.center(), box.size() / 4), Qt::transparent);
    }
    const double with_hole = id_photo::face_coverage(holed, source.face);
    qInfo("with a hole %.3f", with_hole);
    QVERIFY(with_hole < id_photo::min_face_coverage);
    QVERIFY(with_hole > 0.85);
}

void TestIdPhoto::working_copy_renders_like_the_full_photo()
{
    const IdPhotoSize wanted = size_named(QStringLiteral("一寸"));
    const IdPhotoSource full = id_photo::prepare(astronaut(8), wanted);
    const IdPhotoSource work = id_photo::working_copy(full, wanted);
    QVERIFY(work.cutout.width() < 0.7 * full.cutout.width());
    const QImage a = id_photo::render(full.cutout, full.placement, wanted, blue);
    const QImage b = id_photo::render(work.cutout, work.placement, wanted, blue);
    double diff = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x)
            diff += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
    }
    diff /= double(a.width()) * a.height();
    qInfo("mean grey difference %.2f", diff);
    QVERIFY(diff < 3);
}

} // namespace tessavo

QTEST_GUILESS_MAIN(tessavo::TestIdPhoto)
#include "tst_id_photo.moc"
