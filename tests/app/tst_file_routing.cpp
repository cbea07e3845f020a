/*
 * Creates small files on disk, passes their paths to route_files() with photo_tool_reads as the
 * check, and compares destinations and refusals. initTestCase() runs once before the tests and
 * fills the temporary directory they share. The rows expect an image the photo tool can read to go
 * there whatever its name, other accepted files to follow their extension, and the rest to come
 * back as problems. destination() turns a routed file's kind into a word the rows can name.
 */
#include "core/conversion/conversion_kind.h"
#include "core/conversion/file_routing.h"
#include "photo/io/image_files.h"
#include "photo/io/image_io.h"

#include "test_files.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using tessavo::FileRouting;

using namespace Qt::StringLiterals;

namespace {

// Encodes in memory, so the bytes really are in the requested format. A missing writer ends the
// whole run through qFatal, because QVERIFY returns without a value and cannot be used in a
// function that returns one.
QByteArray encoded(int width, int height, const char *format)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format))
        qFatal("no %s writer", format);
    return bytes;
}

// Where a routed file went, as a word: photo, video, audio or image.
QString destination(const tessavo::RoutedFile &file)
{
    // A null kind stands for the photo tool. The other kinds are told apart by address, which
    // relies on each kind function returning the same object every time.
    if (!file.kind)
        return u"photo"_s;
    if (file.kind == &tessavo::video_kind())
        return u"video"_s;
    if (file.kind == &tessavo::audio_kind())
        return u"audio"_s;
    if (file.kind == &tessavo::image_kind())
        return u"image"_s;
    // No row expects this word, so an unfamiliar kind fails the comparison.
    return u"other"_s;
}

} // namespace

// Files from the command line sent to the photo tool or a conversion page,
// with the real photo tool check on small real files.
class FileRoutingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void routes_one_file_data();
    void routes_one_file();
    void mixed_list_keeps_order_and_names_each_problem();
    void relative_names_are_taken_from_current_directory();

private:
    // Deletes the directory and its contents when the test object is destroyed.
    QTemporaryDir fixtures;
};

void FileRoutingTest::initTestCase()
{
    QVERIFY(fixtures.isValid());
    // Names pass through fromUtf8 because some of these narrow literals hold non-ASCII characters.
    const auto put = [this](const char *name, const QByteArray &bytes) {
        write_file(fixtures.filePath(QString::fromUtf8(name)), bytes);
    };
    put("photo.png", encoded(40, 30, "PNG"));
    put("照片.JPG", encoded(24, 48, "JPEG"));
    put("photo.webp", encoded(16, 16, "WEBP"));
    // Qt writes no GIF; the photo engine does.
    QImage gif(8, 8, QImage::Format_RGB32);
    gif.fill(Qt::red);
    put("animation.gif", tessavo::ImageIO::encode_gif(gif));
    // The content decides for images, whatever the name says.
    put("looks like a video.mp4", encoded(10, 10, "PNG"));
    // The explicit length of 12 is needed because the data starts with zero bytes; read as a C
    // string it would be empty. The literal is split because the f of "ftyp" is a hex digit and
    // would otherwise be taken into the \x18 escape.
    put("clip.mp4",
        QByteArray("\0\0\0\x18"
                   "ftypmp42",
            12));
    // There is no zero byte here, so the plain conversion from a C string keeps all four.
    put("clip.MKV", "\x1a\x45\xdf\xa3");
    put("song.mp3", "ID3");
    put("song.Flac", "fLaC");
    put("drawing.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>");
    // Text under an image name makes the photo tool's check fail, which leaves the extension to
    // decide.
    put("not a picture.png", "just text");
    put("notes.txt", "text");
    put("README", "text");
    // A folder with a video extension shows that the name alone must not be enough to route a
    // path.
    QVERIFY(QDir(fixtures.path()).mkdir(u"holiday.mp4"_s));
}

// An empty problem means the file must be routed. In the rows for refused files goes_to is empty
// and is not compared.
void FileRoutingTest::routes_one_file_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("goes_to");
    QTest::addColumn<QString>("problem");

    QTest::newRow("PNG") << u"photo.png"_s << u"photo"_s << QString();
    QTest::newRow("JPEG, upper-case extension") << u"照片.JPG"_s << u"photo"_s << QString();
    QTest::newRow("WebP") << u"photo.webp"_s << u"photo"_s << QString();
    QTest::newRow("GIF image, though the video page takes .gif too")
        << u"animation.gif"_s << u"photo"_s << QString();
    QTest::newRow("PNG named .mp4") << u"looks like a video.mp4"_s << u"photo"_s << QString();
    QTest::newRow("MP4") << u"clip.mp4"_s << u"video"_s << QString();
    QTest::newRow("MKV, upper-case extension") << u"clip.MKV"_s << u"video"_s << QString();
    QTest::newRow("MP3") << u"song.mp3"_s << u"audio"_s << QString();
    QTest::newRow("FLAC, mixed-case extension") << u"song.Flac"_s << u"audio"_s << QString();
    QTest::newRow("SVG, which only the image page takes")
        << u"drawing.svg"_s << u"image"_s << QString();
    QTest::newRow("a .png the photo tool cannot read goes to the image page")
        << u"not a picture.png"_s << u"image"_s << QString();
    // initTestCase() never creates this file.
    QTest::newRow("missing file") << u"missing.mp4"_s << QString() << u"文件不存在"_s;
    QTest::newRow("folder, though named like a video")
        << u"holiday.mp4"_s << QString() << u"这是文件夹"_s;
    QTest::newRow("text file") << u"notes.txt"_s << QString() << u"不支持的文件类型"_s;
    QTest::newRow("no extension") << u"README"_s << QString() << u"不支持的文件类型"_s;
}

void FileRoutingTest::routes_one_file()
{
    QFETCH(QString, name);
    QFETCH(QString, goes_to);
    QFETCH(QString, problem);

    const QString path = fixtures.filePath(name);
    // The braces make a list of one path, and the check passed along is the application's own
    // function, not a test substitute.
    const FileRouting routing = tessavo::route_files({path}, tessavo::photo_tool_reads);
    if (problem.isEmpty()) {
        QCOMPARE(routing.problems, QStringList());
        QCOMPARE(routing.files.size(), 1);
        QCOMPARE(routing.files.first().path, path);
        QCOMPARE(destination(routing.files.first()), goes_to);
    } else {
        // A refused path must show up among the problems alone, not in both lists.
        QCOMPARE(routing.files.size(), 0);
        QCOMPARE(routing.problems.size(), 1);
        // The name as given, then why.
        QVERIFY2(routing.problems.first().startsWith(path + u"："_s),
            qPrintable(routing.problems.first()));
        // A substring test leaves the rest of the message free to change, while the path and colon
        // must open it.
        QVERIFY2(routing.problems.first().contains(problem), qPrintable(routing.problems.first()));
    }
}

void FileRoutingTest::mixed_list_keeps_order_and_names_each_problem()
{
    // Refused files sit between accepted ones, so stopping at the first failure or grouping the
    // results by destination would show in the comparison.
    const QStringList names {u"song.mp3"_s, u"missing.mp4"_s, u"photo.png"_s, u"notes.txt"_s,
        u"clip.mp4"_s, u"drawing.svg"_s};
    QStringList paths;
    for (const QString &name : names)
        paths.append(fixtures.filePath(name));
    const FileRouting routing = tessavo::route_files(paths, tessavo::photo_tool_reads);

    QStringList routed;
    // Joining name and destination lets one comparison check both, along with the order: six
    // inputs give four routed files and two problems.
    for (const tessavo::RoutedFile &file : routing.files)
        routed.append(QFileInfo(file.path).fileName() + u" → "_s + destination(file));
    QCOMPARE(routed,
        QStringList({u"song.mp3 → audio"_s, u"photo.png → photo"_s, u"clip.mp4 → video"_s,
            u"drawing.svg → image"_s}));
    QCOMPARE(routing.problems.size(), 2);
    QVERIFY(routing.problems.at(0).startsWith(fixtures.filePath(u"missing.mp4"_s)));
    QVERIFY(routing.problems.at(1).startsWith(fixtures.filePath(u"notes.txt"_s)));
}

void FileRoutingTest::relative_names_are_taken_from_current_directory()
{
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(fixtures.path()));
    const FileRouting routing
        = tessavo::route_files({u"clip.mp4"_s, u"./photo.png"_s}, tessavo::photo_tool_reads);
    // The current directory belongs to the whole process, so it is restored before the
    // comparisons; a failing QCOMPARE returns at once and would otherwise leave later tests in the
    // wrong directory.
    QVERIFY(QDir::setCurrent(previous));
    QCOMPARE(routing.files.size(), 2);
    // The relative names must come back as full paths under the fixture directory, with the "./"
    // gone.
    QCOMPARE(routing.files.at(0).path, fixtures.filePath(u"clip.mp4"_s));
    QCOMPARE(routing.files.at(1).path, fixtures.filePath(u"photo.png"_s));
}

// QImage can encode and decode without a GUI application, so these tests need no display.
QTEST_GUILESS_MAIN(FileRoutingTest)
#include "tst_file_routing.moc"
