/*
 * Tests the cut-out code from single numbers up to whole pictures, each level serving as the
 * yardstick for the next. Scores and single channels are checked against fixed values, the
 * whole-image blend against the one-channel blend, and the fused steps against the separate ones.
 * The later tests run small networks: each puts a ScopedModelPath in place, only then asks model()
 * for the session, and keeps the guard until it ends. Where Pillow judges the result, pictures
 * travel as PNG files through one scratch folder. Input pictures come from formulas or seeded
 * noise, so every run sees the same pixels.
 */
#include "photo/cutout/cutout.h"
#include "photo/cutout/segmentation_model.h"
#include "photo/io/image_io.h"
#include "photo_test_support.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

// Lets the vectors serve as test data columns. The macro specialises a template of Qt's global
// namespace, so it has to stand outside tessavo.
Q_DECLARE_METATYPE(std::vector<float>)
Q_DECLARE_METATYPE(std::vector<std::uint8_t>)

namespace tessavo {

// The cut-out maths: score normalisation, the blend's rounding, and whole
// cut-outs checked pixel by pixel against Pillow and numpy.
class TestPhotoCutout : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests and rows, so a file name used twice is overwritten; the folder goes away
    // with the test object.
    QTemporaryDir scratch;

    // Logs the reason and returns null on failure. QVERIFY returns without a value and so cannot
    // be used in here; each caller has to verify the pointer itself.
    static std::shared_ptr<const SegmentationModel> model()
    {
        QString error;
        auto shared = SegmentationModel::shared(&error);
        if (!shared)
            qWarning() << error;
        return shared;
    }

private slots:
    void normalises_scores_data()
    {
        QTest::addColumn<std::vector<float>>("scores");
        QTest::addColumn<std::vector<std::uint8_t>>("mask");
        const float nan = std::numeric_limits<float>::quiet_NaN();

        // The range is 0 here, so scaling by it would divide by zero; the expected mask is fully
        // transparent instead.
        QTest::newRow("flat map gives an all-zero mask")
            << std::vector<float> {0.3f, 0.3f, 0.3f} << std::vector<std::uint8_t> {0, 0, 0};
        // The middle is 0.5 * 255 = 127.5, and 127 shows that the fraction is dropped, not
        // rounded.
        QTest::newRow("range of one truncates the middle")
            << std::vector<float> {0.0f, 0.5f, 1.0f} << std::vector<std::uint8_t> {0, 127, 255};
        // This row and the next pin both sides of the limit: a range of 0.2 stops one short of
        // full opacity, a range of 0.25 reaches it.
        QTest::newRow("range below 0.25 tops at 254")
            << std::vector<float> {0.5f, 0.7f} << std::vector<std::uint8_t> {0, 254};
        QTest::newRow("range of exactly 0.25 reaches 255")
            << std::vector<float> {0.25f, 0.5f} << std::vector<std::uint8_t> {0, 255};
        QTest::newRow("negative scores")
            << std::vector<float> {-4.0f, 0.0f, 4.0f} << std::vector<std::uint8_t> {0, 127, 255};
        // The NaN must not spoil the minimum and maximum either: its neighbours still get 0 and
        // 255.
        QTest::newRow("a NaN score is transparent")
            << std::vector<float> {0.0f, nan, 1.0f} << std::vector<std::uint8_t> {0, 0, 255};
    }

    void normalises_scores()
    {
        QFETCH(std::vector<float>, scores);
        QFETCH(std::vector<std::uint8_t>, mask);
        QCOMPARE(cutout::scores_to_mask(scores), mask);
    }

    void blends_one_channel_data()
    {
        QTest::addColumn<int>("background");
        QTest::addColumn<int>("foreground");
        QTest::addColumn<int>("alpha");
        QTest::addColumn<int>("expected");
        QTest::newRow("a = 0 shows the background") << 10 << 200 << 0 << 10;
        QTest::newRow("a = 255 keeps the foreground") << 10 << 200 << 255 << 200;
        QTest::newRow("a = 128, white over black") << 0 << 255 << 128 << 128;
        QTest::newRow("a = 128, black over white") << 255 << 0 << 128 << 127;
        // (10 * 191 + 200 * 64) / 255 is 57.69, so dropping the fraction would give 57 and fail.
        QTest::newRow("rounds to nearest") << 10 << 200 << 64 << 58;
    }

    void blends_one_channel()
    {
        QFETCH(int, background);
        QFETCH(int, foreground);
        QFETCH(int, alpha);
        QFETCH(int, expected);
        // QCOMPARE wants the same type on both sides, hence the cast.
        QCOMPARE(int(cutout::blend_channel(background, foreground, alpha)), expected);
    }

    // Every pixel of the blend, against exact rational rounding.
    void blend_rounds_like_exact_division()
    {
        // Six backgrounds with every foreground and alpha make 393216 cases. None is a tie: 255 is
        // odd, so a whole number divided by it never ends in exactly one half, and the way lround
        // treats halves cannot matter.
        for (int bg : {0, 1, 77, 128, 254, 255}) {
            for (int fg = 0; fg < 256; ++fg) {
                for (int a = 0; a < 256; ++a) {
                    const int exact = int(std::lround((bg * (255.0 - a) + fg * a) / 255.0));
                    if (cutout::blend_channel(bg, fg, a) != exact)
                        QFAIL(
                            qPrintable(QStringLiteral("bg %1 fg %2 a %3").arg(bg).arg(fg).arg(a)));
                }
            }
        }
    }

    // The whole-image blend (vectorised where it can be) against the
    // one-channel formula, with a width that leaves a tail of pixels.
    void blends_whole_images_like_one_channel()
    {
        // 259 leaves three pixels over after groups of 4, 8 or 16. It is also more than 256, so
        // each row runs through every alpha value.
        QImage cut(259, 256, QImage::Format_ARGB32);
        std::uint32_t seed = 12345;
        for (int y = 0; y < cut.height(); ++y) {
            for (int x = 0; x < cut.width(); ++x) {
                // The unsigned arithmetic wraps at 32 bits by definition, which makes the colours
                // the same on every platform.
                seed = seed * 1664525u + 1013904223u;
                cut.setPixel(x, y,
                    qRgba(int(seed >> 24), int(seed >> 16) & 255, int(seed >> 8) & 255,
                        (x + y) & 255));
            }
        }
        const Rgb colour {30, 144, 255};
        // blend_onto works in place and drops the alpha, so cut has to survive unchanged to
        // compute the wanted pixels from.
        QImage blended = cut.copy();
        cutout::blend_onto(blended, colour);
        QCOMPARE(blended.format(), QImage::Format_RGB32);
        for (int y = 0; y < cut.height(); ++y) {
            for (int x = 0; x < cut.width(); ++x) {
                const QRgb p = cut.pixel(x, y);
                const QRgb want = qRgb(cutout::blend_channel(colour.red, qRed(p), qAlpha(p)),
                    cutout::blend_channel(colour.green, qGreen(p), qAlpha(p)),
                    cutout::blend_channel(colour.blue, qBlue(p), qAlpha(p)));
                if (blended.pixel(x, y) != want)
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
            }
        }
    }

    // The mask is 320 x 320; the rows cover both sides differing from it, neither, the width alone
    // and the height alone.
    void fused_steps_match_separate_steps_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("both sides scaled, ragged width") << QSize(259, 131);
        QTest::newRow("mask size: no resize") << QSize(320, 320);
        QTest::newRow("only the width scaled") << QSize(641, 320);
        QTest::newRow("only the height shrunk") << QSize(320, 100);
    }

    // The one-pass mask insertion and blend give what the separate steps give.
    void fused_steps_match_separate_steps()
    {
        QFETCH(QSize, size);
        constexpr int n = SegmentationModel::input_size;
        std::vector<float> scores(std::size_t(n) * n);
        for (std::size_t i = 0; i < scores.size(); ++i)
            scores[i] = float((i * 7919) % 1000) / 1000.0f;
        const std::vector<std::uint8_t> mask = cutout::scores_to_mask(scores);
        const QImage photo = photo_test::noise(size, QImage::Format_RGB32, 8);
        const Rgb colour {30, 144, 255};

        QImage separate = photo.copy();
        // The long way round: first enlarge or shrink the mask to the photo's size, then store it
        // as alpha.
        cutout::put_alpha(separate, cutout::resize_mask(mask, n, n, size));
        QImage fused = photo.copy();
        cutout::put_mask(fused, mask, n, n);
        QCOMPARE(fused.format(), QImage::Format_ARGB32);
        // Zero also proves that the sizes match, as max_difference returns -1 when they do not.
        QCOMPARE(photo_test::max_difference(fused, separate), 0);

        // Has to follow the comparison above, because it turns the cut-out in separate into the
        // blended picture.
        cutout::blend_onto(separate, colour);
        QImage blended = photo.copy();
        cutout::blend_mask_onto(blended, mask, n, n, colour);
        QCOMPARE(blended.format(), QImage::Format_RGB32);
        QCOMPARE(photo_test::max_difference(blended, separate), 0);
    }

    void matches_reference_data()
    {
        QTest::addColumn<QImage>("photo");
        QTest::addColumn<bool>("replace_background");
        QTest::newRow("900 x 600 RGB photo")
            << photo_test::noise(QSize(900, 600), QImage::Format_RGB32, 1) << false;
        QTest::newRow("RGBA photo has its alpha ignored")
            << photo_test::noise(QSize(333, 501), QImage::Format_ARGB32, 2) << false;
        QTest::newRow("grey photo is expanded")
            << photo_test::noise(QSize(400, 250), QImage::Format_Grayscale8, 3) << false;
        QTest::newRow("palette photo is expanded")
            << photo_test::noise(QSize(64, 48), QImage::Format_RGB32, 4)
                   .convertToFormat(QImage::Format_Indexed8)
            << false;
        QTest::newRow("background replaced on a photo")
            << photo_test::noise(QSize(700, 300), QImage::Format_RGB32, 5) << true;
        QTest::newRow("background replaced on an RGBA photo")
            << photo_test::noise(QSize(120, 90), QImage::Format_ARGB32, 6) << true;
    }

    // The copy_red model's scores are the red channel of the 320 x 320 input,
    // so the network's mask, enlarged to the photo, can be recomputed by
    // Pillow and numpy. The cut-out refines that mask; where it leaves alpha
    // at 0 or 255 the colour is still the photo's, and a replaced background
    // is exactly the cut-out blended onto the colour.
    void matches_reference()
    {
        QFETCH(QImage, photo);
        QFETCH(bool, replace_background);
        // Must be in place before model() is called and stay until the last use of the session.
        const ScopedModelPath guard(photo_test::model("copy_red.onnx"));
        const auto shared = model();
        QVERIFY(shared);

        const QString in = scratch.filePath(QStringLiteral("in.png"));
        const QString out = scratch.filePath(QStringLiteral("reference.png"));
        // PNG keeps the pixels exactly. Both sides then decode this same file, so each row's pixel
        // format reaches the code as a loaded photo would.
        QVERIFY(photo.save(in));
        QStringList arguments {QStringLiteral("cutout"), QStringLiteral("copy_red"), in, out};
        // The same colour as the Rgb {30, 144, 255} used below; change one and the other must
        // follow.
        if (replace_background)
            arguments << QStringLiteral("30") << QStringLiteral("144") << QStringLiteral("255");
        const QString failure = photo_test::run_reference(arguments);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QImage expected(out);

        const QImage decoded(in);
        constexpr int n = SegmentationModel::input_size;
        QImage plain = cutout::to_rgb(decoded);
        // Taken before plain is altered, since the network has to see the photo's own colours.
        const std::vector<std::uint8_t> mask = cutout::predicted_mask(plain, *shared);
        if (replace_background)
            cutout::blend_mask_onto(plain, mask, n, n, Rgb {30, 144, 255});
        else
            cutout::put_mask(plain, mask, n, n);
        // If the reference picture could not be read, expected is null, the sizes differ and the
        // -1 fails the test.
        QCOMPARE(photo_test::max_difference(plain, expected), 0);

        QImage result = remove_bg_onnx(decoded, *shared);
        QCOMPARE(result.size(), photo.size());
        QCOMPARE(result.format(), QImage::Format_ARGB32);
        const QImage rgb = decoded.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < result.height(); ++y) {
            for (int x = 0; x < result.width(); ++x) {
                const QRgb p = result.pixel(x, y);
                // Only the colour bits are compared. Partly transparent pixels are skipped because
                // the refinement may change their colour; fully clear ones must keep theirs
                // although it is invisible.
                if ((qAlpha(p) == 0 || qAlpha(p) == 255)
                    && (p & 0xffffff) != (rgb.pixel(x, y) & 0xffffff))
                    QFAIL(qPrintable(QStringLiteral("colour changed at %1,%2").arg(x).arg(y)));
            }
        }
        if (replace_background) {
            // The qualified name is needed: the bool fetched above has the same name and hides the
            // function.
            const QImage replaced
                = tessavo::replace_background(decoded, *shared, Rgb {30, 144, 255});
            QCOMPARE(replaced.format(), QImage::Format_RGB32);
            // Overwrites result, so the check of its colours has to come first.
            cutout::blend_onto(result, Rgb {30, 144, 255});
            QCOMPARE(photo_test::max_difference(replaced, result), 0);
        }
    }

    void flat_scores_give_a_transparent_cutout()
    {
        const ScopedModelPath guard(photo_test::model("flat.onnx"));
        const auto shared = model();
        QVERIFY(shared);
        QImage result
            = remove_bg_onnx(photo_test::noise(QSize(50, 40), QImage::Format_RGB32, 7), *shared);
        // Equal scores have no range and give an all-zero mask, as in the first row of
        // normalises_scores; the refinement must not bring any opacity back.
        for (int y = 0; y < result.height(); ++y) {
            for (int x = 0; x < result.width(); ++x)
                QCOMPARE(qAlpha(result.pixel(x, y)), 0);
        }
        // With alpha 0 everywhere nothing of the photo may show through, leaving the bare colour.
        cutout::blend_onto(result, Rgb {1, 2, 3});
        QCOMPARE(result.pixel(17, 23), qRgb(1, 2, 3));
    }

    // The mask is cut at half of its own range, not at half of 255: scores
    // of 0 to 0.2 across a ramp still give an opaque half and a clear half.
    void threshold_is_half_the_score_range()
    {
        const ScopedModelPath guard(photo_test::model("narrow.onnx"));
        const auto shared = model();
        QVERIFY(shared);
        // Red runs from 0 to 255 across the image.
        QImage ramp(640, 8, QImage::Format_RGB32);
        // Integer division gives red 39 at x = 100, 127 at x = 320, 128 at x = 321 and 215 at x =
        // 540, so the middle of the range lies at the middle of the image.
        for (int x = 0; x < ramp.width(); ++x) {
            for (int y = 0; y < ramp.height(); ++y)
                ramp.setPixel(x, y, qRgb(x * 255 / 639, 9, 9));
        }
        const QImage result = remove_bg_onnx(ramp, *shared);
        QCOMPARE(qAlpha(result.pixel(100, 4)), 0);
        QCOMPARE(qAlpha(result.pixel(540, 4)), 255);
        // The loop has no bound of its own. It ends by x = 540 at the latest, because the line
        // before has shown that pixel to be opaque.
        int first_opaque = 0;
        while (qAlpha(result.pixel(first_opaque, 4)) < 128)
            ++first_opaque;
        // The photo is twice as wide as the mask, so 12 pixels are six mask columns of leeway for
        // resizing and refinement.
        QVERIFY2(std::abs(first_opaque - 320) <= 12, qPrintable(QString::number(first_opaque)));
    }

    // A subject on a green screen, cut out and saved as PNG, then put on blue
    // by Pillow, as any other program would: no pixel of the edge keeps a
    // visible green cast. Every mix of the subject's colour with blue has its
    // green at 120/220 of its red, so a cast is green above that line. The
    // same edge saved with the photo's own colours under the alpha shows it.
    void saved_cutout_has_no_green_cast()
    {
        // This model scores by red, which is 220 in the subject and 0 in the screen, so it
        // separates the two without a real network.
        const ScopedModelPath guard(photo_test::model("copy_red.onnx"));
        const auto shared = model();
        QVERIFY(shared);
        const QRgb subject = qRgb(220, 120, 90);
        const QRgb screen = qRgb(0, 177, 64);
        // An ellipse with an edge softened over about three pixels.
        QImage photo(900, 640, QImage::Format_RGB32);
        for (int y = 0; y < photo.height(); ++y) {
            for (int x = 0; x < photo.width(); ++x) {
                const double d = std::hypot((x - 450) / 300.0, (y - 330) / 240.0);
                // Up and down the ellipse, (1 - d) * 240 is the distance to its outline in pixels.
                // Coverage is 0.5 on the outline, 1 from 1.5 pixels inside and 0 from 1.5 pixels
                // outside; sideways the band is 3.75 pixels wide.
                const double a = std::clamp((1.0 - d) * 240.0 / 3.0 + 0.5, 0.0, 1.0);
                const auto mix
                    = [&](int f, int b) { return int(std::lround(f * a + b * (1 - a))); };
                photo.setPixel(x, y,
                    qRgb(mix(qRed(subject), qRed(screen)), mix(qGreen(subject), qGreen(screen)),
                        mix(qBlue(subject), qBlue(screen))));
            }
        }
        // Saves a cut-out, lets Pillow put it on blue and returns the number of cast pixels, the
        // number of edge pixels and the mean green excess.
        const auto composited_casts = [&](const QImage &cut, const QString &name) {
            const QString saved = scratch.filePath(name + QStringLiteral(".png"));
            const QString on_blue = scratch.filePath(name + QStringLiteral("_blue.png"));
            ImageIO::write(cut, saved);
            const QString failure = photo_test::run_reference({QStringLiteral("composite"), saved,
                on_blue, QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("255")});
            // Only a warning, as the lambda must return a tuple. Without the composited picture
            // the loops find no edge pixel, and the checks on the returned numbers fail.
            if (!failure.isEmpty())
                qWarning() << failure;
            const QImage blue(on_blue);
            int casts = 0;
            int edge = 0;
            double excess = 0;
            for (int y = 0; y < blue.height(); ++y) {
                for (int x = 0; x < blue.width(); ++x) {
                    const int a = qAlpha(cut.pixel(x, y));
                    // The edge is picked by the cut-out's own alpha; full and empty pixels show
                    // pure subject or pure blue and would only dilute the mean.
                    if (a == 0 || a == 255)
                        continue;
                    ++edge;
                    const QRgb p = blue.pixel(x, y);
                    // Subject colour at half alpha over blue gives red 110 and green 60, an excess
                    // of 0. The photo's own mixed edge colour, 110, 149, 77, gives about red 55
                    // and green 75, an excess of 45.
                    const double green = qGreen(p) - qRed(p) * 120.0 / 220.0;
                    excess += green;
                    casts += green > 16 ? 1 : 0;
                }
            }
            // The max avoids dividing zero by zero when no edge pixel was found.
            return std::tuple(casts, edge, excess / std::max(edge, 1));
        };
        const auto [casts, edge, mean]
            = composited_casts(remove_bg_onnx(photo, *shared), QStringLiteral("refined"));
        // Without enough edge pixels the two checks below would pass on nothing.
        QVERIFY(edge > 1000);
        QCOMPARE(casts, 0);
        QVERIFY2(mean <= 4, qPrintable(QString::number(mean)));

        QImage plain = photo.copy();
        constexpr int n = SegmentationModel::input_size;
        // The mask is computed in full before put_mask starts to change plain. The colours under
        // the alpha stay those of the photo, green included.
        cutout::put_mask(plain, cutout::predicted_mask(plain, *shared), n, n);
        const auto [plain_casts, plain_edge, plain_mean]
            = composited_casts(plain, QStringLiteral("plain"));
        // The counter-check: over a quarter of the unrefined edge must show the cast, which proves
        // that the measure can see one.
        QVERIFY2(plain_casts > plain_edge / 4 && plain_mean > 10,
            qPrintable(QString::number(plain_mean)));
    }
};

} // namespace tessavo

// The tests work on QImage and files alone, so an application object without a GUI is enough and
// no display is needed.
QTEST_GUILESS_MAIN(tessavo::TestPhotoCutout)
#include "tst_photo_cutout.moc"
