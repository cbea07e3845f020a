#include "conversion/output_window.h"

#include "gui_test_main.h"

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

using namespace Qt::Literals::StringLiterals;

// The log window on its own: how chunks become paragraphs and how ffmpeg's
// status lines move the progress bar.
class TestOutputWindow : public QObject
{
    Q_OBJECT

private slots:
    void chunks_become_paragraphs()
    {
        tessavo::OutputWindow window;
        window.append_log(u"'ffmpeg' '-y'"_s);
        window.append_log(u"frame=  1 fp"_s); // a status line cut in two
        window.append_log(u"s=0.0\r"_s);
        window.append_log(u"<stdin> & <b>not bold</b>\r\nend"_s);

        QStringList blocks;
        for (QTextBlock b = window.log_view()->document()->begin(); b.isValid(); b = b.next())
            blocks << b.text();
        QCOMPARE(blocks,
            QStringList({u"'ffmpeg' '-y'"_s, u"frame=  1 fp"_s, u"s=0.0"_s, QString(),
                u"<stdin> & <b>not bold</b>"_s, u"end"_s}));
    }

    void progress_follows_ffmpeg()
    {
        tessavo::OutputWindow window;
        auto *bar = window.findChild<QProgressBar *>();
        QVERIFY(bar);
        QVERIFY(!bar->geometry().intersects(window.log_view()->geometry()));
        QVERIFY(!bar->geometry().intersects(window.stop_button()->geometry()));
        QCOMPARE(bar->maximum(), 0); // busy until the duration is known

        window.append_log(
            u"Input #0, mov\n  Duration: 00:00:20.00, start: 0.0, bitrate: 5 kb/s\n"_s);
        window.append_log(u"frame=  50 fps=0.0 q=28.0 size=1kB time=00:00:05.00 bitrate=1.0kbits/s "
                          "speed=2.5x    \r"_s);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 25);
        QCOMPARE(bar->text(), u"25%  剩余 0:06"_s);
    }

    void title_names_the_file()
    {
        tessavo::OutputWindow window;
        QCOMPARE(window.windowTitle(), u"执行程序"_s);
        window.set_file_position(1, 3);
        QCOMPARE(window.windowTitle(), u"执行程序（第 2/3 个文件）"_s);
    }
};

TESSAVO_GUI_TEST_MAIN(TestOutputWindow)

#include "tst_output_window.moc"
