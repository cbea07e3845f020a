/*
 * Checks the icons compiled into the program from three sides: the list of files in the resource,
 * the look of each SVG, and the icon paths written in the .ui forms. The expected list drives both
 * the listing check and the per-icon rows, so a new icon has to be entered there. An icon's look
 * is tested twice, first by parsing its XML into one style string per shape and then by rendering
 * it and counting pixels. The resources have to be registered before any of this, which the
 * one-time setup does.
 */
#include "gui/icons/icon_resources.h"

#include "gui_test_main.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QRegularExpression>
#include <QResource>
#include <QStack>
#include <QTest>
#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

namespace {

// Ends in a slash because file names are appended to it directly.
const QString icon_dir = u":/icon/icon/"_s;

// Has to match the resource folder exactly: an extra file there fails the listing check just as a
// missing one does.
const QStringList expected_icons {
    u"首页_home.svg"_s,
    u"视频_video-two.svg"_s,
    u"音频文件_audio-file.svg"_s,
    u"照片_pic.svg"_s,
    u"压缩_compression.svg"_s,
    u"配置_config.svg"_s,
    u"文件添加_file-addition.svg"_s,
    u"移除_close.svg"_s,
    u"清除_clear.svg"_s,
    u"确定_check.svg"_s,
    u"文档详情_doc-detail.svg"_s,
    u"停止_pause-one.svg"_s,
    u"开始_play.svg"_s,
    u"保存_save.svg"_s,
    u"文件夹_seo-folder.svg"_s,
};

using Style = QHash<QString, QString>;

// The order here fixes the order of the key=value parts in each shape string, and the expected
// text in the outline test is written in that same order.
const QStringList style_keys {
    u"fill"_s, u"stroke"_s, u"stroke-width"_s, u"stroke-linecap"_s, u"stroke-linejoin"_s};
const QStringList shape_tags {
    u"path"_s, u"rect"_s, u"circle"_s, u"ellipse"_s, u"line"_s, u"polyline"_s, u"polygon"_s};

// Every drawn shape with the style it inherits, as "tag: key=value ...".
QStringList shapes_with_style(const QByteArray &svg, QString *root_frame)
{
    QStringList shapes;
    // One entry per open element, on top of an empty base entry, so the top is the style that the
    // next child inherits.
    QStack<Style> styles;
    styles.push({});
    QXmlStreamReader xml(svg);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement()) {
            // Qt reports an end element for self-closing tags too, so each push below gets its pop
            // and siblings don't inherit from each other.
            styles.pop();
            continue;
        }
        if (!xml.isStartElement())
            continue;
        // A copy, so the element's own attributes override the inherited ones without changing the
        // parent's entry.
        Style style = styles.top();
        for (const QString &key : style_keys) {
            if (xml.attributes().hasAttribute(key))
                style[key] = xml.attributes().value(key).toString();
        }
        // Has to come before the shape filter below: groups and other non-shapes also pass style
        // on, and their end tags pop an entry.
        styles.push(style);
        const QString tag = xml.name().toString();
        if (tag == u"svg"_s) {
            // Gives "24 24 / 0 0 48 48" for width 24, height 24 and viewBox "0 0 48 48".
            const auto a = xml.attributes();
            *root_frame = a.value(u"width"_s) + u' ' + a.value(u"height"_s) + u" / "_s
                + a.value(u"viewBox"_s);
        }
        if (!shape_tags.contains(tag))
            continue;
        QStringList parts;
        // A key set neither on the shape nor on an ancestor comes out as "key=" with nothing after
        // it, which then fails the comparison.
        for (const QString &key : style_keys)
            parts << key + u'=' + style.value(key);
        shapes << tag + u": "_s + parts.join(u' ');
    }
    // The error is added as if it were a shape, so a malformed file fails the caller's style
    // comparison with the parser's message in the output.
    if (xml.hasError())
        shapes << u"XML error: "_s + xml.errorString();
    return shapes;
}

} // namespace

// The compiled icon resources and the forms' references to them.
class IconsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once, before the first test.
    void initTestCase();
    void resource_holds_uncompressed_icons();
    void icon_is_drawn_in_outline_style_data();
    void icon_is_drawn_in_outline_style();
    void form_icon_paths_resolve();
};

void IconsTest::initTestCase()
{
    tessavo::init_icon_resources();
    tessavo::init_icon_resources(); // a second call must be harmless
}

void IconsTest::resource_holds_uncompressed_icons()
{
    // Both lists are sorted copies, since the order of the resource listing is of no interest.
    QStringList listed = QDir(icon_dir).entryList(QDir::Files);
    QStringList expected = expected_icons;
    listed.sort();
    expected.sort();
    QCOMPARE(listed, expected);
    for (const QString &name : expected_icons) {
        const QResource resource(icon_dir + name);
        QVERIFY2(resource.isValid(), qPrintable(name));
        QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
    }
}

void IconsTest::icon_is_drawn_in_outline_style_data()
{
    QTest::addColumn<QString>("name");
    for (const QString &name : expected_icons)
        QTest::newRow(name.toUtf8().constData()) << name;
}

void IconsTest::icon_is_drawn_in_outline_style()
{
    QFETCH(QString, name);
    QFile file(icon_dir + name);
    QVERIFY(file.open(QIODevice::ReadOnly));

    QString frame;
    const QStringList shapes = shapes_with_style(file.readAll(), &frame);
    QCOMPARE(frame, u"24 24 / 0 0 48 48"_s);
    QVERIFY(!shapes.isEmpty());
    for (const QString &shape : shapes) {
        // The tag is taken back out of the string so that the expected text fits any shape; what
        // is compared is the style.
        const QString tag = shape.section(u':', 0, 0);
        QCOMPARE(shape,
            tag
                + u": fill=none stroke=#333 stroke-width=4 stroke-linecap=round "
                  u"stroke-linejoin=round"_s);
    }

    // Rendered, the outline must show up in the stroke colour and leave the
    // background clear.
    const QImage image = QIcon(icon_dir + name)
                             .pixmap(QSize(48, 48))
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32);
    // The pixel limits below are worked out from this size, so it is checked first.
    QCOMPARE(image.size(), QSize(48, 48));
    int inked = 0;
    int clear = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 0)
                ++clear;
            // Only fully opaque pixels count as ink and must have the exact colour. Partly
            // transparent pixels, as on smoothed edges, count neither as ink nor as clear.
            if (pixel.alpha() == 255) {
                ++inked;
                QCOMPARE(pixel.rgb(), qRgb(0x33, 0x33, 0x33));
            }
        }
    }
    // At 48 x 48 the area is 2304, so more than 115 pixels must be inked and more than 768 clear.
    // A blank picture fails the first limit and a filled one the second.
    const int area = image.width() * image.height();
    QVERIFY2(inked > area / 20, qPrintable(u"only %1 inked pixels"_s.arg(inked)));
    QVERIFY2(clear > area / 3, qPrintable(u"only %1 clear pixels"_s.arg(clear)));
}

void IconsTest::form_icon_paths_resolve()
{
    // The match stops at a quote or "<", so it finds a path both inside an attribute and as
    // element text.
    static const QRegularExpression icon_path(u":/icon/icon/[^<\"]+"_s);
    static const QRegularExpression qrc_ref(u"<iconset resource=\"([^\"]+)\""_s);

    QStringList forms;
    QStringList used;
    QDirIterator it(QStringLiteral(TESSAVO_GUI_SOURCE_DIR), {u"*.ui"_s}, QDir::Files,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString form = it.next();
        forms << QFileInfo(form).fileName();
        QFile file(form);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());

        for (const auto &match : icon_path.globalMatch(text)) {
            const QString path = match.captured();
            used << path;
            QVERIFY2(QFile::exists(path), qPrintable(form + u": "_s + path));
            QVERIFY2(
                !QIcon(path).pixmap(QSize(24, 24)).isNull(), qPrintable(form + u": "_s + path));
        }
        // Designer finds the icons through this reference.
        for (const auto &match : qrc_ref.globalMatch(text)) {
            // The reference is relative to the form's own folder, so it is resolved from there and
            // not from the working directory.
            const QString qrc = QFileInfo(form).dir().filePath(match.captured(1));
            QVERIFY2(QFileInfo(qrc).fileName() == u"icon.qrc"_s && QFile::exists(qrc),
                qPrintable(form + u": "_s + match.captured(1)));
        }
    }
    // Without this, a wrong source directory would give no forms and the loop above would pass
    // with nothing checked.
    QVERIFY2(forms.contains(u"home_ui.ui"_s), qPrintable(forms.join(u", "_s)));
    // The main window form alone uses ten different icons.
    used.removeDuplicates();
    QVERIFY2(used.size() >= 10, qPrintable(used.join(u", "_s)));
}

TESSAVO_GUI_TEST_MAIN(IconsTest)

#include "tst_icons.moc"
