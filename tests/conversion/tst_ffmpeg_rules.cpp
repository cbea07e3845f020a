#include "core/conversion/conversion_args.h"
#include "core/conversion/conversion_kind.h"

#include "conversion_test_support.h"
#include "test_files.h"

#include <QDir>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

struct Run
{
    int exit_code = -1;
    QString output;
};

// ffmpeg with the given words, standard input closed, output merged; a
// run that does not end in time counts as a failure.
Run run_ffmpeg(const QStringList &arguments, const QString &directory = {})
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    if (!directory.isEmpty())
        ffmpeg.setWorkingDirectory(directory);
    ffmpeg.start(u"ffmpeg"_s, QStringList {u"-hide_banner"_s, u"-nostdin"_s} + arguments);
    if (!ffmpeg.waitForFinished(30000)) {
        ffmpeg.kill();
        ffmpeg.waitForFinished();
        return {};
    }
    return {ffmpeg.exitStatus() == QProcess::NormalExit ? ffmpeg.exitCode() : -1,
        QString::fromUtf8(ffmpeg.readAll())};
}

QStringList files_in(const QString &directory)
{
    return QDir(directory).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

// The argument rules held against the real ffmpeg: the volume texts it takes,
// and the names its image demuxer and muxer would read as sequence patterns.
class TestFfmpegRules : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(media_fixture.isValid());
        make_media({u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=duration=0.2"_s, media(u"tone.wav"_s)});
        make_media({u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=red:size=8x8"_s, u"-frames:v"_s, u"1"_s,
            media(u"small.png"_s)});
        make_media({u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=blue:size=16x16"_s, u"-frames:v"_s,
            u"1"_s, media(u"large.png"_s)});
    }

    void volume_rule_matches_ffmpeg_data()
    {
        QTest::addColumn<QString>("volume");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("outputs"); // what ffmpeg is asked to write

        const QStringList usual {u"m4a"_s, u"mp3"_s, u"wma"_s, u"ogg"_s};
        for (const char *text :
            {"0", "1.25", "4.0", ".5", "1.", "+2", "-1", "2.5e-3", "1e2", "100", "00012"})
            QTest::addRow("accepts %s", text) << QString::fromLatin1(text) << true << usual;
        // Each refused text is one ffmpeg refuses too, at the latest when
        // its encoder meets the samples.
        const QStringList aac {u"m4a"_s};
        for (const char *text : {"1_000", "nan", "NaN", "inf", "-inf", "infinity", "1e1000",
                 "1e309", "1,5", "1e", "1e+", ".", "1.5.2", "1e300"})
            QTest::addRow("refuses %s", text) << QString::fromLatin1(text) << false << aac;
        QTest::newRow("refuses 1000") << u"1000"_s << false << QStringList {u"wma"_s};
    }

    void volume_rule_matches_ffmpeg()
    {
        QFETCH(QString, volume);
        QFETCH(bool, accepted);
        QFETCH(QStringList, outputs);
        QCOMPARE(tessavo::is_volume_number(volume), accepted);
        QTemporaryDir out;
        for (const QString &format : outputs) {
            const QString output = out.filePath(u"out."_s + format);
            const Run run = run_ffmpeg({u"-y"_s, u"-i"_s, media(u"tone.wav"_s), u"-filter:a"_s,
                u"volume="_s + volume, output});
            if (accepted)
                QVERIFY2(run.exit_code == 0 && QFileInfo(output).size() > 0,
                    qPrintable(format + u": "_s + run.output.right(300)));
            else
                QVERIFY2(run.exit_code != 0, qPrintable(format + u" took it"_s));
        }
    }

    // The extensions the image page accepts for which ffmpeg picks its image2
    // demuxer when the name holds a pattern are exactly those the rule names.
    void image_input_rule_matches_ffmpeg_data()
    {
        QTest::addColumn<QString>("extension");
        for (const QString &extension : tessavo::image_kind().extensions)
            QTest::newRow(qPrintable(extension)) << extension;
    }

    void image_input_rule_matches_ffmpeg()
    {
        QFETCH(QString, extension);
        QTemporaryDir dir;
        // PNG bytes under every name: demuxers that look at the content take it.
        const QString name = dir.filePath(u"p%d."_s + extension);
        QVERIFY(QFile::copy(media(u"small.png"_s), name));
        const Run run = run_ffmpeg({u"-i"_s, name});
        const bool image2
            = run.output.contains(u"Input #0, image2,"_s) || run.output.contains(u"[image2 @"_s);
        QCOMPARE(!tessavo::image_input_options(name).isEmpty(), image2);
    }

    // A name with ffmpeg's pattern syntax, in the file or in a folder above
    // it, is read and written as that one file: no neighbour is read, no
    // other name written.
    void pattern_names_touch_only_the_chosen_files_data()
    {
        QTest::addColumn<QString>("input_name");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("output_name");

        for (const char *format : {"PNG", "JPG", "JPEG", "BMP", "TIFF", "WEBP", "ICO"}) {
            const QString f = QString::fromLatin1(format);
            QTest::addRow("shot%%d.png to %s", format) << u"shot%d.png"_s << f << u"o%d"_s;
            QTest::addRow("pic%%03d.png to %s", format) << u"pic%03d.png"_s << f << u"o%03d"_s;
        }
        QTest::newRow("folder 100%d") << u"100%d/a.png"_s << u"PNG"_s << u"b%1d"_s;
        QTest::newRow("GIF keeps its own muxer") << u"shot%d.png"_s << u"GIF"_s << u"o%d"_s;
        QTest::newRow("lone percent") << u"50%.png"_s << u"JPG"_s << u"50%"_s;
        QTest::newRow("no pattern") << u"plain.png"_s << u"PNG"_s << u"plain"_s;
    }

    void pattern_names_touch_only_the_chosen_files()
    {
        QFETCH(QString, input_name);
        QFETCH(QString, format);
        QFETCH(QString, output_name);
        QTemporaryDir dir;
        const QString input = dir.filePath(input_name);
        QVERIFY(QDir().mkpath(QFileInfo(input).path()));
        QVERIFY(QFile::copy(media(u"small.png"_s), input));
        // The neighbours a pattern would pick: larger images, never meant.
        const QString folder = QFileInfo(input).path();
        for (const char *neighbour : {"shot0.png", "shot1.png", "pic000.png", "pic001.png"})
            QVERIFY(QFile::copy(media(u"large.png"_s), folder + u'/' + QLatin1String(neighbour)));
        QVERIFY(QDir().mkpath(dir.filePath(u"out"_s)));
        const QString output = dir.filePath(u"out/"_s + output_name + u'.' + format.toLower());

        const Run run = run_ffmpeg(QStringList {u"-y"_s} + tessavo::image_input_options(input)
            + QStringList {u"-i"_s, input} + tessavo::image_output_options(format, output)
            + QStringList {output});
        QVERIFY2(run.exit_code == 0, qPrintable(run.output.right(400)));
        QCOMPARE(files_in(dir.filePath(u"out"_s)), QStringList {QFileInfo(output).fileName()});
        // Read by Qt: ffprobe itself would take the "%" for a pattern.
        QCOMPARE(QImageReader(output).size(), QSize(8, 8));
    }

private:
    QString media(const QString &name) const { return media_fixture.filePath(name); }

    QTemporaryDir media_fixture;
};

QTEST_GUILESS_MAIN(TestFfmpegRules)
#include "tst_ffmpeg_rules.moc"
