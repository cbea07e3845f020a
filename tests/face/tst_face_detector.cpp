#include "face_test_images.h"
#include "photo/face/face_detector.h"
#include "photo/face/face_finder.h"
#include "photo/face/face_landmarks.h"
#include "photo/imaging/photo_error.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QTransform>

#include <cmath>

namespace tessavo {

namespace {

// `photo` with a second person's head from `other` pasted at `at`, scaled so
// that its face (`face_width` px wide in `other`) is `share` of `main_width`.
QImage with_second_face(const QImage &photo, double main_width, const QImage &other, QRect head,
    double face_width, double share, QPoint at)
{
    QImage out = photo.convertToFormat(QImage::Format_RGB32);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(at, QSizeF(head.size()) * (share * main_width / face_width)), other, head);
    return out;
}

QString failure_text(const QImage &photo)
{
    try {
        face_finder::find_single_face(photo);
    } catch (const PhotoError &e) {
        return e.text();
    }
    return {};
}

} // namespace

/** BlazeFace decoding and the face mesh on real photos. */
class TestFaceDetector : public QObject
{
    Q_OBJECT

private slots:
    void anchors_follow_the_layout();
    void suppression_merges_by_score_data();
    void suppression_merges_by_score();
    void finds_the_one_face_data();
    void finds_the_one_face();
    void letterbox_maps_back_to_the_photo();
    void small_face_falls_back_to_full_range();
    void roll_follows_the_head_data();
    void roll_follows_the_head();
    void refuses_photos_without_exactly_one_face_data();
    void refuses_photos_without_exactly_one_face();
    void lfw_faces_and_other_crops_are_told_apart();
};

void TestFaceDetector::anchors_follow_the_layout()
{
    const auto shorts = face_detector::anchors(face_detector::short_range());
    QCOMPARE(shorts.size(), size_t(896));
    // 16 x 16 cells of 2, then 8 x 8 cells of 6, row by row
    QCOMPARE(shorts[0], QPointF(0.5 / 16, 0.5 / 16));
    QCOMPARE(shorts[1], shorts[0]);
    QCOMPARE(shorts[2], QPointF(1.5 / 16, 0.5 / 16));
    QCOMPARE(shorts[32], QPointF(0.5 / 16, 1.5 / 16));
    QCOMPARE(shorts[512], QPointF(0.5 / 8, 0.5 / 8));
    QCOMPARE(shorts[517], shorts[512]);
    QCOMPARE(shorts[518], QPointF(1.5 / 8, 0.5 / 8));
    QCOMPARE(shorts[895], QPointF(7.5 / 8, 7.5 / 8));
    const auto fulls = face_detector::anchors(face_detector::full_range());
    QCOMPARE(fulls.size(), size_t(2304));
    QCOMPARE(fulls[48], QPointF(0.5 / 48, 1.5 / 48));
}

void TestFaceDetector::suppression_merges_by_score_data()
{
    QTest::addColumn<QList<QRectF>>("boxes");
    QTest::addColumn<QList<float>>("scores");
    QTest::addColumn<QList<QRectF>>("expected");
    QTest::addColumn<QList<float>>("expected_scores");
    QTest::newRow("overlapping pair: weighted mean, best score")
        << QList<QRectF> {{0, 0, 10, 10}, {2, 0, 10, 10}} << QList<float> {0.9f, 0.3f}
        << QList<QRectF> {{0.5, 0, 10, 10}} << QList<float> {0.9f};
    QTest::newRow("apart: both kept, best first")
        << QList<QRectF> {{0, 0, 10, 10}, {30, 0, 10, 10}} << QList<float> {0.75f, 0.8f}
        << QList<QRectF> {{30, 0, 10, 10}, {0, 0, 10, 10}} << QList<float> {0.8f, 0.75f};
    // IoU of these two is 0.25: below the merge threshold
    QTest::newRow("slight overlap stays apart")
        << QList<QRectF> {{0, 0, 10, 10}, {6, 0, 10, 10}} << QList<float> {0.9f, 0.9f}
        << QList<QRectF> {{0, 0, 10, 10}, {6, 0, 10, 10}} << QList<float> {0.9f, 0.9f};
}

void TestFaceDetector::suppression_merges_by_score()
{
    QFETCH(QList<QRectF>, boxes);
    QFETCH(QList<float>, scores);
    QFETCH(QList<QRectF>, expected);
    QFETCH(QList<float>, expected_scores);
    std::vector<FaceDetection> candidates;
    for (qsizetype i = 0; i < boxes.size(); ++i) {
        FaceDetection d;
        d.box = boxes[i];
        d.score = scores[i];
        d.keypoints.fill(boxes[i].center());
        candidates.push_back(d);
    }
    const auto merged = face_detector::suppress(candidates);
    QCOMPARE(qsizetype(merged.size()), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const FaceDetection &m = merged[size_t(i)];
        QVERIFY2(QLineF(m.box.topLeft(), expected[i].topLeft()).length() < 1e-6
                && QLineF(m.box.bottomRight(), expected[i].bottomRight()).length() < 1e-6,
            qPrintable(QStringLiteral("box %1 %2").arg(m.box.x()).arg(m.box.width())));
        QCOMPARE(m.score, expected_scores[i]);
        QVERIFY(QLineF(m.keypoints[0], expected[i].center()).length() < 1e-6);
    }
}

void TestFaceDetector::finds_the_one_face_data()
{
    QTest::addColumn<QString>("name");
    // Where the face lies, measured by eye on the photos (x, y, w, h): brows
    // to chin, ear to ear.
    QTest::addColumn<QRectF>("face");
    QTest::newRow("astronaut") << QStringLiteral("astronaut.png") << QRectF(180, 75, 90, 100);
    QTest::newRow("cameraman") << QStringLiteral("camera.png") << QRectF(178, 118, 85, 92);
}

void TestFaceDetector::finds_the_one_face()
{
    QFETCH(QString, name);
    QFETCH(QRectF, face);
    const QImage photo = face_image(qPrintable(name));
    QVERIFY(!photo.isNull());
    const auto faces = face_detector::detect(photo);
    for (const auto &f : faces)
        qInfo() << "face" << f.box << f.score << f.keypoints[0] << f.keypoints[1];
    QCOMPARE(faces.size(), size_t(1));
    const FaceDetection &f = faces.front();
    QVERIFY(f.score >= face_detector::min_score);
    QVERIFY2(face_detector::iou(f.box, face) > 0.5, "box away from the face");
    // the subject's right eye is on the photo's left
    QVERIFY(f.keypoints[FaceDetection::RightEye].x() < f.keypoints[FaceDetection::LeftEye].x());
    QVERIFY(f.keypoints[FaceDetection::Mouth].y() > f.keypoints[FaceDetection::Nose].y());

    const Face found = face_finder::find_single_face(photo);
    const FaceLandmarks &mesh = found.landmarks;
    QCOMPARE(mesh.points.size(), size_t(FaceLandmarks::count));
    QVERIFY(mesh.presence > 0.5f);
    qInfo() << "eyes" << mesh.right_eye() << mesh.left_eye() << "chin"
            << mesh.points[FaceLandmarks::chin] << "roll" << mesh.roll_degrees();
    QVERIFY(face.contains(mesh.right_eye()) && face.contains(mesh.left_eye()));
    // the chin is the mesh's lowest point, below the eyes and near the box's bottom
    const QPointF chin = mesh.points[FaceLandmarks::chin];
    for (const QPointF &p : mesh.points)
        QVERIFY(p.y() <= chin.y() + 2);
    QVERIFY(std::abs(chin.y() - f.box.bottom()) < 0.2 * f.box.height());
}

void TestFaceDetector::letterbox_maps_back_to_the_photo()
{
    const QImage photo = face_image("astronaut.png");
    const FaceDetection square = face_detector::detect(photo).at(0);
    // the same photo inside a wide and a tall canvas, at twice the size; the
    // network sees the face smaller there, so the boxes differ by a pixel or so
    // of its input
    for (const auto &[size, at] : {std::pair {QSize(2048, 1024), QPoint(700, 0)},
             std::pair {QSize(1024, 1800), QPoint(0, 500)}}) {
        const auto faces = face_detector::detect(placed(photo, size, at, 2));
        QCOMPARE(faces.size(), size_t(1));
        const QRectF back((faces[0].box.topLeft() - at) / 2, faces[0].box.size() / 2);
        qInfo() << size << back << square.box;
        QVERIFY2(face_detector::iou(back, square.box) > 0.7,
            qPrintable(QString::number(face_detector::iou(back, square.box))));
        const QPointF eye = (faces[0].keypoints[0] - at) / 2;
        // a mapping mistake would move it by tens of pixels; this is about
        // one network pixel
        QVERIFY(QLineF(eye, square.keypoints[0]).length() < 0.1 * square.box.width());
    }
}

void TestFaceDetector::small_face_falls_back_to_full_range()
{
    // the astronaut's face at 8 % of the photo's longer side, off centre
    const QImage photo
        = placed(face_image("astronaut.png"), QSize(1200, 900), QPoint(600, 150), 1.0);
    QVERIFY(face_detector::detect_short_range(photo).empty());
    const auto faces = face_detector::detect(photo);
    QCOMPARE(faces.size(), size_t(1));
    QVERIFY(face_detector::iou(faces[0].box, QRectF(780, 225, 90, 100)) > 0.5);
}

void TestFaceDetector::roll_follows_the_head_data()
{
    QTest::addColumn<double>("degrees");
    QTest::newRow("upright") << 0.0;
    QTest::newRow("turned 12 degrees clockwise") << 12.0;
    QTest::newRow("turned 20 degrees anticlockwise") << -20.0;
}

void TestFaceDetector::roll_follows_the_head()
{
    QFETCH(double, degrees);
    const QImage photo = face_image("astronaut.png");
    const double upright = face_finder::find_single_face(photo).landmarks.roll_degrees();
    const double roll
        = face_finder::find_single_face(rotated(photo, degrees)).landmarks.roll_degrees();
    qInfo("upright %.2f, turned %.2f", upright, roll);
    QVERIFY2(std::abs(roll - upright - degrees) < 2, qPrintable(QString::number(roll)));
}

void TestFaceDetector::refuses_photos_without_exactly_one_face_data()
{
    QTest::addColumn<QImage>("photo");
    QTest::addColumn<QString>("text");
    QImage grey(640, 480, QImage::Format_RGB32);
    grey.fill(QColor(128, 128, 128));
    QTest::newRow("plain grey") << grey << face_finder::no_face_text();
    const QImage astronaut = face_image("astronaut.png");
    QImage pair(1024, 512, QImage::Format_RGB32);
    {
        QPainter p(&pair);
        p.drawImage(0, 0, astronaut);
        p.drawImage(512, 0, astronaut.mirrored(true, false));
    }
    QTest::newRow("two people") << pair << face_finder::several_faces_text();
    // a second, much smaller face beside the astronaut (95 px wide): the
    // astronaut's own head mirrored, and the cameraman's (85 px) looking down
    const QImage mirrored = astronaut.mirrored(true, false);
    const QRect her_head(512 - 310, 30, 160, 190), his_head(150, 70, 140, 170);
    const QImage camera = face_image("camera.png");
    QTest::newRow("a face at 25 % in the top corner") << with_second_face(astronaut, 95, mirrored,
        her_head, 95, 0.25, QPoint(20, 20)) << face_finder::several_faces_text();
    QTest::newRow("a face at 25 % beside the shoulder") << with_second_face(astronaut, 95, mirrored,
        her_head, 95, 0.25, QPoint(400, 330)) << face_finder::several_faces_text();
    QTest::newRow("another man at 25 %") << with_second_face(astronaut, 95, camera, his_head, 85,
        0.25, QPoint(20, 300)) << face_finder::several_faces_text();
    QTest::newRow("a face at 25 % on a photo three times the size") << with_second_face(
        face_image("astronaut.png", 3), 3 * 95, mirrored, her_head, 95, 0.25,
        QPoint(1200, 990)) << face_finder::several_faces_text();
    // below a fifth of the face, a head in the background is not a second face
    QTest::newRow("a face at 10 % is let pass") << with_second_face(astronaut, 95, mirrored,
        her_head, 95, 0.10, QPoint(20, 20)) << QString();
    // too small even for the full-range network's landmarks
    QTest::newRow("tiny face") << astronaut.scaled(
        96, 96, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               << face_finder::face_too_small_text();
}

void TestFaceDetector::refuses_photos_without_exactly_one_face()
{
    QFETCH(QImage, photo);
    QFETCH(QString, text);
    QCOMPARE(failure_text(photo), text);
}

void TestFaceDetector::lfw_faces_and_other_crops_are_told_apart()
{
    const QDir dir(QStringLiteral(TESSAVO_FACE_IMAGES "/lfw"));
    const QStringList faces = dir.entryList({QStringLiteral("face_*.png")});
    const QStringList others = dir.entryList({QStringLiteral("other_*.png")});
    if (faces.isEmpty())
        QSKIP("scikit-image's LFW subset is not installed");
    // each 25 x 25 crop in the middle of a grey frame three times its size,
    // so that the face fills about a third of the picture
    const auto found = [&](const QString &name) {
        const QImage crop = QImage(dir.filePath(name))
                                .scaled(128, 128, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return !face_detector::detect(placed(crop, QSize(384, 384), QPoint(128, 128), 1)).empty();
    };
    const auto hits = std::count_if(faces.begin(), faces.end(), found);
    const auto false_hits = std::count_if(others.begin(), others.end(), found);
    qInfo("faces found %lld of %lld, other crops taken for faces %lld of %lld", qlonglong(hits),
        qlonglong(faces.size()), qlonglong(false_hits), qlonglong(others.size()));
    QVERIFY(hits >= 0.8 * faces.size());
    QVERIFY(false_hits <= 0.1 * others.size());
}

} // namespace tessavo

QTEST_GUILESS_MAIN(tessavo::TestFaceDetector)
#include "tst_face_detector.moc"
