// The in-process enhancement engine: tiles, alpha, size limit, progress and
// cancel; the external upscaler's progress lines (tst_enhance_choice has the
// choice between the two).

#include "engine_test_base.h"
#include "enhance_test_support.h"
#include "photo/enhance/cpu_enhancer.h"
#include "photo/enhance/enhance_engine.h"
#include "photo/enhance/image_enhancer.h"
#include "photo/enhance/tool_progress.h"
#include "test_files.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cmath>
#include <memory>

using namespace tessavo;

// Checks the enhancement code at three levels: pure helpers for mirrored indices, tile spans,
// scale choice and time estimates; CpuEnhancer::upscale on small crops in memory; and
// ImageEnhancer on photos written to disk, with settings, a process slot and temporary files. A
// function whose name ends in _data fills the table that its namesake reads row by row with
// QFETCH. Tiling and reduction are judged by comparing two runs of the engine, not against stored
// pictures. init() and cleanup() wrap each row, so no row may count on settings or files made by
// another.
class TestEnhanceEngine : public enhance_test::EngineTestBase
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(enter()); }
    void cleanup() { leave(); }

    // Each list holds length + 6 answers, with three indices beyond either end. With length 5,
    // index -1 gives 1 and index 5 gives 3, so the reflection turns on the edge pixel without
    // showing it twice.
    void mirror_index_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QList<int>>("from"); // indices -3 .. length + 2
        QTest::newRow("edge pixel not repeated")
            << 5 << QList<int> {3, 2, 1, 0, 1, 2, 3, 4, 3, 2, 1};
        // A border wider than the side has to fold more than once: index -3 reflects to 3, then to
        // -1, then to 1.
        QTest::newRow("two pixels fold back and forth") << 2 << QList<int> {1, 0, 1, 0, 1, 0, 1, 0};
        // With one pixel the fold period 2 * (length - 1) would be zero, so this row guards
        // against a division by zero or an endless fold.
        QTest::newRow("one pixel") << 1 << QList<int> {0, 0, 0, 0, 0, 0, 0};
    }

    void mirror_index()
    {
        QFETCH(int, length);
        QFETCH(QList<int>, from);
        QList<int> got;
        // The prefix below is needed: a bare mirror_index would find this test's own member, which
        // takes no arguments.
        for (int i = -3; i < length + 3; ++i)
            got << tessavo::mirror_index(i, length);
        QCOMPARE(got, from);
    }

    void tile_spans_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("count");
        QTest::newRow("small photo is one tile") << 90 << 90 << 1;
        QTest::newRow("exactly the largest tile") << 200 << 200 << 1;
        // 256 is cut into 200 and 56; 401 in the next row into 200, 200 and 1.
        QTest::newRow("short last tile") << 256 << 200 << 2;
        QTest::newRow("one-pixel last tile") << 401 << 200 << 3;
        QTest::newRow("a long side") << 4000 << 200 << 20;
    }

    void tile_spans()
    {
        QFETCH(int, length);
        QFETCH(int, size);
        QFETCH(int, count);
        const TileSpan span = TileSpan::for_length(length, CpuEnhancer::default_max_tile);
        QCOMPARE(span.size, size);
        QCOMPARE(span.count, count);
        // The tiles cut the side into pieces: each pixel is in exactly one,
        // none leaves the photo, and only the last may be shorter.
        QList<int> covered(length, 0);
        for (int i = 0; i < span.count; ++i) {
            const int start = span.start(i);
            const int tile = span.length_of(i, length);
            QVERIFY(start >= 0 && tile > 0 && start + tile <= length);
            QVERIFY(tile == span.size || i == span.count - 1);
            for (int x = start; x < start + tile; ++x)
                ++covered[x];
        }
        // covered has length entries, so finding length ones means that no pixel was missed and
        // none was covered twice.
        QCOMPARE(covered.count(1), length);
    }

    // The two limits bound the average and the worst single error: a visible seam touches few
    // pixels and could pass the PSNR limit alone.
    void tiles_agree_with_whole_image_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("scale");
        QTest::addColumn<double>("min_psnr");
        QTest::addColumn<int>("max_difference");
        QTest::newRow("anime batch network") << anime_batch_model << 4 << 50.0 << 8;
        // Its 34 layers reach well past the 10-pixel border (which the tool
        // uses too): on 24-pixel tiles it measured 49.9 dB, largest step 16.
        QTest::newRow("fast photo network") << photo_fast_model << 4 << 46.0 << 24;
        // Each tile is reduced on its own: the reduced tiles must still meet.
        QTest::newRow("fast photo network, 2x") << photo_fast_model << 2 << 46.0 << 24;
        QTest::newRow("fast photo network, 1x") << photo_fast_model << 1 << 46.0 << 24;
    }

    // A whole photo in one tile against the same photo in many small ones:
    // the 10-pixel borders keep the seams close to invisible.
    void tiles_agree_with_whole_image()
    {
        QFETCH(QString, model);
        QFETCH(int, scale);
        QFETCH(double, min_psnr);
        QFETCH(int, max_difference);
        const QImage photo = enhance_test::astronaut().copy(150, 90, 72, 56);
        const QImage whole
            = CpuEnhancer::upscale(photo, model, nullptr, {}, CpuEnhancer::default_max_tile, scale);
        int tiles = 0;
        const QImage tiled = CpuEnhancer::upscale(
            photo, model, nullptr, [&](int, int total) { tiles = total; }, 24, scale);
        // 72 is cut into three tiles of 24, and 56 into 24, 24 and 8, which makes 3 × 3. The count
        // shows that the small tile limit took effect; otherwise both images would come from the
        // same work.
        QCOMPARE(tiles, 9);
        QCOMPARE(whole.size(), QSize(72, 56) * scale);
        const enhance_test::Difference d = enhance_test::compare(whole, tiled);
        qInfo("tiled against whole: %.1f dB, largest difference %d", d.psnr, d.max);
        QVERIFY2(d.psnr >= min_psnr, qPrintable(QString::number(d.psnr)));
        QVERIFY2(d.max <= max_difference, qPrintable(QString::number(d.max)));
        // The tiles really differ in their borders, or this test shows nothing.
        QVERIFY(d.max > 0);
    }

    void output_scale_data()
    {
        QTest::addColumn<int>("setting");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("scale");
        const int automatic = int(ScaleSetting::Auto);
        QTest::newRow("auto, thumbnail") << automatic << 200 << 150 << 4;
        // 1000 × 1000 at 4x is 16,000,000 pixels and still allowed; one more row makes 16,016,000,
        // so Auto drops to 2x. The limit counts the pixels of the result.
        QTest::newRow("auto, 4x is exactly 16 MP") << automatic << 1000 << 1000 << 4;
        QTest::newRow("auto, one row more") << automatic << 1000 << 1001 << 2;
        QTest::newRow("auto, 3-MP photo") << automatic << 2048 << 1536 << 2;
        QTest::newRow("auto, 2x is exactly 16 MP") << automatic << 2000 << 2000 << 2;
        // 2001 × 2000 at 2x is 16,008,000 pixels, just over. 1x is the floor: the 6000 × 4000 row
        // is past the limit even unenlarged and still gets 1.
        QTest::newRow("auto, one column more") << automatic << 2001 << 2000 << 1;
        QTest::newRow("auto, 12-MP phone photo") << automatic << 4000 << 3000 << 1;
        QTest::newRow("auto, already past 16 MP") << automatic << 6000 << 4000 << 1;
        // A fixed setting is returned as it is, even for a result of 192 million pixels; refusing
        // that is left to size_refusal.
        QTest::newRow("4x on a phone photo") << int(ScaleSetting::X4) << 4000 << 3000 << 4;
        QTest::newRow("2x on a thumbnail") << int(ScaleSetting::X2) << 200 << 150 << 2;
        QTest::newRow("1x on a thumbnail") << int(ScaleSetting::X1) << 200 << 150 << 1;
    }

    void output_scale()
    {
        QFETCH(int, setting);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, scale);
        QCOMPARE(output_scale_for(ScaleSetting(setting), width, height), scale);
        QCOMPARE(output_scale_for(ScaleSetting(setting), height, width), scale);
    }

    void reduced_result_is_the_mean_of_the_4x_one_data()
    {
        QTest::addColumn<int>("scale");
        QTest::addColumn<int>("max_tile");
        QTest::newRow("2x, one tile") << 2 << CpuEnhancer::default_max_tile;
        QTest::newRow("2x, nine tiles") << 2 << 24;
        QTest::newRow("1x, one tile") << 1 << CpuEnhancer::default_max_tile;
        QTest::newRow("1x, nine tiles") << 1 << 24;
    }

    // The network works at 4x whatever the scale; a smaller result is the
    // 4x one reduced by the mean of each block, within rounding (the engine
    // averages before rounding to bytes, the reference after).
    void reduced_result_is_the_mean_of_the_4x_one()
    {
        QFETCH(int, scale);
        QFETCH(int, max_tile);
        const QImage photo = enhance_test::astronaut().copy(150, 90, 72, 56);
        // Without a scale argument upscale gives the 4x result, the reference here. Both runs use
        // the same max_tile, so tile borders fall in the same places and only the reduction
        // differs.
        const QImage four = CpuEnhancer::upscale(photo, photo_fast_model, nullptr, {}, max_tile);
        const QImage reduced
            = CpuEnhancer::upscale(photo, photo_fast_model, nullptr, {}, max_tile, scale);
        QCOMPARE(reduced.size(), photo.size() * scale);
        // The block side is 4 / scale: 2 × 2 network pixels for a 2x result, 4 × 4 for 1x.
        const QImage expected = enhance_test::mean_of_blocks(four, 4 / scale);
        const enhance_test::Difference d = enhance_test::compare(reduced, expected);
        QVERIFY2(d.max <= 1, qPrintable(QString::number(d.max)));
        // A single network pixel per block (no filter) is far off the mean.
        QImage sampled(reduced.size(), QImage::Format_RGB32);
        // The product is taken first, so at 2x column 3 reads column 6 of the 4x image, the first
        // column of its block.
        for (int y = 0; y < sampled.height(); ++y)
            for (int x = 0; x < sampled.width(); ++x)
                sampled.setPixel(x, y, four.pixel(x * 4 / scale, y * 4 / scale));
        QVERIFY(enhance_test::compare(reduced, sampled).max > 10);
        // Even at 1x the photo is changed (cleaned and sharpened), not copied.
        if (scale == 1)
            QVERIFY(enhance_test::compare(reduced, photo).max > 10);
    }

    void alpha_is_kept_and_enlarged_data()
    {
        QTest::addColumn<int>("scale");
        QTest::newRow("4x") << 4;
        QTest::newRow("2x") << 2;
    }

    void alpha_is_kept_and_enlarged()
    {
        QFETCH(int, scale);
        // Transparent on the left half, opaque on the right.
        QImage photo = enhance_test::astronaut()
                           .copy(200, 100, 20, 16)
                           .convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < photo.height(); ++y)
            for (int x = 0; x < photo.width(); ++x)
                photo.setPixel(x, y, (photo.pixel(x, y) & 0xFFFFFFu) | (x < 10 ? 0u : 0xFF000000u));
        const QImage result = CpuEnhancer::upscale(
            photo, anime_batch_model, nullptr, {}, CpuEnhancer::default_max_tile, scale);
        QVERIFY(result.hasAlphaChannel());
        QCOMPARE(result.size(), QSize(20, 16) * scale);
        // Far from the step the alpha is exact; at the step it rises in between.
        QCOMPARE(qAlpha(result.pixel(2 * scale, 30)), 0);
        // Source column 17 is well to the right of the step at 10. Row 30 exists at both scales:
        // the result is 64 rows high at 4x and 32 at 2x.
        QCOMPARE(qAlpha(result.pixel(17 * scale, 30)), 255);
        // This is the first result column of the opaque half, 40 at 4x. Copying the nearest source
        // pixel would give 255 here and fail the range below.
        const int mid = qAlpha(result.pixel(10 * scale, 30));
        QVERIFY2(mid > 40 && mid < 215, qPrintable(QString::number(mid)));
    }

    // At 1x the alpha is the photo's own.
    void alpha_at_1x_is_unchanged()
    {
        QImage photo = enhance_test::astronaut()
                           .copy(200, 100, 20, 16)
                           .convertToFormat(QImage::Format_ARGB32);
        // The alpha rises by 13 per column and 7 per row, wrapping at 256, so a shift by one pixel
        // or a smoothing pass would show. At x = 19, y = 15 the sum 352 becomes 96. The uint cast
        // keeps values from 128 up clear of the sign bit when shifted by 24.
        for (int y = 0; y < photo.height(); ++y)
            for (int x = 0; x < photo.width(); ++x)
                photo.setPixel(
                    x, y, (photo.pixel(x, y) & 0xFFFFFFu) | uint((x * 13 + y * 7) % 256) << 24);
        const QImage result = CpuEnhancer::upscale(
            photo, anime_batch_model, nullptr, {}, CpuEnhancer::default_max_tile, 1);
        QCOMPARE(result.size(), photo.size());
        for (int y = 0; y < photo.height(); ++y)
            for (int x = 0; x < photo.width(); ++x)
                QCOMPARE(qAlpha(result.pixel(x, y)), qAlpha(photo.pixel(x, y)));
    }

    void size_refusal_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("scale");
        QTest::addColumn<QString>("refusal"); // empty: it fits
        const auto text = [](const char *size) {
            return QStringLiteral("图片太大，无法增强：放大 %1 像素，超过 18000 万像素的上限")
                .arg(QString::fromUtf8(size));
        };
        // 3354 × 4 is 13416, and 13416 squared is 179,989,056, under the limit of 180 million. One
        // more column makes 13420 × 13416 = 180,042,720, just over.
        QTest::newRow("4x, just fits") << 3354 << 3354 << 4 << QString();
        QTest::newRow("4x, one column more") << 3355 << 3354 << 4 << text("4 倍后为 13420 × 13416");
        QTest::newRow("12-MP photo at 4x") << 4000 << 3000 << 4 << text("4 倍后为 16000 × 12000");
        QTest::newRow("12-MP photo at 2x") << 4000 << 3000 << 2 << QString();
        QTest::newRow("12-MP photo at 1x") << 4000 << 3000 << 1 << QString();
        // 6708 at 2x gives the same 13416 as the first row, since the limit is on the enlarged
        // photo. One more row makes 13416 × 13418 = 180,015,888.
        QTest::newRow("2x, just fits") << 6708 << 6708 << 2 << QString();
        QTest::newRow("2x, one row more") << 6708 << 6709 << 2 << text("2 倍后为 13416 × 13418");
    }

    void size_refusal()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, scale);
        QFETCH(QString, refusal);
        QCOMPARE(CpuEnhancer::size_refusal(width, height, scale), refusal);
    }

    void oversized_result_is_refused()
    {
        // Refused before any work: no model run, no huge allocation.
        QImage big(4000, 3000, QImage::Format_RGB32);
        big.fill(Qt::gray);
        bool ran = false;
        try {
            // No scale is given, so the result would be 16000 × 12000, or 192 million pixels. The
            // callback sets ran at the first tile report, which a refusal up front never reaches.
            CpuEnhancer::upscale(big, anime_batch_model, nullptr, [&](int, int) { ran = true; });
            QFAIL("no refusal");
        } catch (const PhotoError &e) {
            QVERIFY(e.text().startsWith(QStringLiteral("图片太大，无法增强")));
        }
        QVERIFY(!ran);
        // The tool's road refuses it too, before starting anything.
        set_image_settings("增强引擎=GPU\n放大倍数=4×\n");
        // No file is made at this path, so there is no tool to start; the exact text below shows
        // that the size was what stopped the job.
        const ScopedUpscalerProgram stand_in(cwd->file_path(QStringLiteral("never-run")));
        const QString path = write_photo(QStringLiteral("big.png"), big);
        UpscalerProcessSlot slot;
        try {
            QFile::remove(ImageEnhancer::enhance(path, slot, [](int) {}));
            QFAIL("no refusal");
        } catch (const PhotoError &e) {
            QCOMPARE(e.text(),
                QStringLiteral("图片增强失败: 图片太大，无法增强：放大 4 倍后为 16000 × 12000 "
                               "像素，超过 18000 万像素的上限"));
        }
    }

    void single_job_progress_rises_to_100()
    {
        set_engine("CPU");
        // 24 × 210 is one column of two tiles, 200 and 10 rows high. After the first, progress is
        // 10 + 70 × 1/2 = 45.
        const QString path
            = write_photo(QStringLiteral("p.png"), enhance_test::astronaut().copy(0, 0, 24, 210));
        UpscalerProcessSlot slot;
        QList<int> seen;
        const QString result = ImageEnhancer::enhance(path, slot, [&](int p) { seen << p; });
        // 10, one value per tile in between (two tiles), then 80 and 100.
        QCOMPARE(seen, (QList<int> {10, 45, 80, 100}));
        QCOMPARE(QImage(result).size(), QSize(96, 840));
        QCOMPARE(last_engine_used(), std::optional(EnhanceEngine::InProcess));
        QFile::remove(result);
        QCOMPARE(temp->entries(), QStringList());
    }

    // A batch file reports each tile, so the window can show progress and
    // time left before the first file ends.
    void batch_step_reports_each_tile()
    {
        set_engine("CPU");
        // 450 columns make tiles of 200, 200 and 50 in a single row, hence thirds. Unlike enhance,
        // this step reports plain fractions, without the 10 to 80 range.
        const QString path
            = write_photo(QStringLiteral("p.png"), enhance_test::astronaut().copy(0, 0, 450, 20));
        UpscalerProcessSlot slot;
        QList<double> seen;
        const QImage result
            = ImageEnhancer::enhance_batch_step(path, slot, [&](double f) { seen << f; });
        QCOMPARE(result.size(), QSize(1800, 80));
        QCOMPARE(seen, (QList<double> {1.0 / 3, 2.0 / 3, 1.0}));
        QCOMPARE(temp->entries(), QStringList());
    }

    void cancel_mid_run_stops_within_a_second()
    {
        set_engine("CPU");
        // Three tiles; the cancel comes just after the first, into the second's
        // run, however fast this machine finishes a tile.
        const QString path = write_photo(
            QStringLiteral("p.png"), enhance_test::astronaut().copy(30, 100, 450, 150));
        UpscalerProcessSlot slot;
        // started and stopped_after are used by both threads while the job runs, so they are
        // atomic. failure is a plain QString: the job writes it, and this thread reads it after
        // wait() has returned.
        std::atomic<bool> started {false};
        QString failure;
        QElapsedTimer since_cancel;
        std::atomic<qint64> stopped_after {-1};
        std::unique_ptr<QThread> job(QThread::create([&] {
            try {
                // The first tile lifts progress from 10 to about 33, which sets the flag; the ||
                // keeps it set.
                ImageEnhancer::enhance(path, slot, [&](int p) { started = started || p > 10; });
            } catch (const PhotoError &e) {
                failure = e.text();
            }
            // An invalid timer means that the job ended before the cancel was sent; the -1 then
            // fails the range check below.
            stopped_after = since_cancel.isValid() ? since_cancel.elapsed() : -1;
        }));
        job->start();
        QTRY_VERIFY_WITH_TIMEOUT(started.load(), 120000); // slow under the sanitizers
        QTest::qWait(100);
        QVERIFY(job->isRunning());
        // The timer has to start before terminate(), because the job reads it as soon as the
        // cancel takes effect.
        since_cancel.start();
        slot.terminate();
        QVERIFY(job->wait(10000));
        QCOMPARE(failure, QStringLiteral("图片增强失败: 已取消"));
        qInfo("stopped %lld ms after the cancel", qint64(stopped_after));
        QVERIFY2(
            stopped_after >= 0 && stopped_after < 1000, qPrintable(QString::number(stopped_after)));
        QCOMPARE(temp->entries(), QStringList());
    }

    void tool_progress_is_framed()
    {
        // GPU selects the external tool, here a shell script that prints progress and copies a
        // ready image to its fourth argument, the output path.
        set_engine("GPU");
        const QString made = write_stand_in_result();
        const QString program = cwd->file_path(QStringLiteral("upscaler"));
        // The tool's lines as it prints them, one split across two writes.
        write_file(program,
            "#!/bin/sh\nprintf '[0 llvmpipe]  queueC=0[1]\\n0.00%%\\n25.' >&2\nsleep 0.3\n"
            "printf '00%%\\n50.00%%\\nnot 99%% done\\n100.00%%\\n' >&2\ncp '"
                + made.toUtf8() + "' \"$4\"\n");
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const ScopedUpscalerProgram stand_in(program);
        const QString path
            = write_photo(QStringLiteral("p.png"), enhance_test::astronaut().copy(0, 0, 16, 16));
        UpscalerProcessSlot slot;
        QList<int> seen;
        QFile::remove(ImageEnhancer::enhance(path, slot, [&](int p) { seen << p; }));
        // Percentages are mapped onto 10 to 80: 25% gives 27.5, cut to 27, and 50% gives 45. The
        // 0.00% line maps to 10 again and is not reported twice; the 99% inside a sentence would
        // have added 79.
        QCOMPARE(seen, (QList<int> {10, 27, 45, 80, 100}));
    }

    void progress_lines_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<double>>("values");
        QTest::newRow("whole lines")
            << QList<QByteArray> {"0.00%\n12.50%\n"} << QList<double> {0, 12.5};
        QTest::newRow("split inside a number")
            << QList<QByteArray> {"37.", "50%\n"} << QList<double> {37.5};
        QTest::newRow("carriage returns")
            << QList<QByteArray> {"10.00%\r20.00%\r\n"} << QList<double> {10, 20};
        // A value counts when the whole line is a percentage in range, so 99% among words and
        // 250.00% both yield nothing.
        QTest::newRow("device lines and words ignored")
            << QList<QByteArray> {"[0 llvmpipe]  fp16-p/s/a=1/1/1\nnot 99% done\n250.00%\n"}
            << QList<double> {};
        QTest::newRow("unfinished line waits") << QList<QByteArray> {"66.67%"} << QList<double> {};
    }

    void progress_lines()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<double>, values);
        // One parser takes all chunks of a row, since it keeps the unfinished text between calls:
        // "37." yields nothing, then "50%" with its line end yields 37.5.
        ToolProgressParser parser;
        QList<double> got;
        for (const QByteArray &chunk : chunks)
            got += parser.feed(chunk);
        QCOMPARE(got, values);
    }

    void time_left_text_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("minutes and seconds") << 80 << QStringLiteral("剩余约 1 分 20 秒");
        QTest::newRow("seconds only") << 45 << QStringLiteral("剩余约 45 秒");
        QTest::newRow("whole minutes") << 120 << QStringLiteral("剩余约 2 分 0 秒");
        QTest::newRow("never zero") << 0 << QStringLiteral("剩余约 1 秒");
    }

    void time_left_text()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QCOMPARE(tessavo::time_left_text(seconds), text);
    }

    void seconds_left_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("elapsed_ms");
        QTest::addColumn<int>("left"); // -1: no estimate yet
        // 10 is the start of the range, so nothing is done and there is no rate to project from;
        // the result is empty instead of a division by zero.
        QTest::newRow("nothing done yet") << 10 << 5000 << -1;
        QTest::newRow("half way") << 45 << 20000 << 20;
        // 17 of 70 steps took 10,001 ms, so the other 53 need 10001 × 53 / 17, about 31,180 ms,
        // which is rounded up to 32 s.
        QTest::newRow("a quarter, rounded up") << 27 << 10001 << 32;
        QTest::newRow("at the end") << 80 << 40000 << 0;
    }

    void seconds_left()
    {
        QFETCH(int, value);
        QFETCH(int, elapsed_ms);
        QFETCH(int, left);
        // -1 stands for a missing estimate and cannot be mistaken for a real one, as time left is
        // not negative.
        QCOMPARE(tessavo::seconds_left(10, 80, value, elapsed_ms).value_or(-1), left);
    }
};

QTEST_GUILESS_MAIN(TestEnhanceEngine)
#include "tst_enhance_engine.moc"
