#include "gui/conversion/output_window.h"

#include "core/conversion/log_text.h"

#include "gui_test_main.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

using namespace Qt::Literals::StringLiterals;

// The log window on its own: how chunks become paragraphs, how a flood is
// bounded, and how ffmpeg's status lines move the progress bar.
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

        QTRY_COMPARE(blocks(window),
            QStringList({u"'ffmpeg' '-y'"_s, u"frame=  1 fp"_s, u"s=0.0"_s, QString(),
                u"<stdin> & <b>not bold</b>"_s, u"end"_s}));
    }

    void appends_are_coalesced()
    {
        tessavo::OutputWindow window;
        window.append_log(u"first"_s);
        // The first chunk shows at once; what follows without a pause waits
        // for one append, not one per chunk.
        QCOMPARE(blocks(window), QStringList {u"first"_s});
        QSignalSpy changes(window.log_view()->document(), &QTextDocument::contentsChange);
        QStringList expected {u"first"_s};
        for (int i = 0; i < 200; ++i) {
            window.append_log(u"chunk %1"_s.arg(i));
            expected << u"chunk %1"_s.arg(i);
        }
        QCOMPARE(blocks(window), QStringList {u"first"_s});
        QTRY_COMPARE(blocks(window), expected);
        QVERIFY2(changes.size() <= 3, qPrintable(QString::number(changes.size())));
    }

    void flood_keeps_last_lines_cut_short()
    {
        tessavo::OutputWindow window;
        window.show();
        QString chunk;
        for (int i = 0; i < 12000; ++i) {
            chunk += u"line %1\n"_s.arg(i);
            if (chunk.size() > 60000) {
                window.append_log(chunk.chopped(1));
                chunk.clear();
            }
        }
        window.append_log(chunk + QString(65536, u'x')); // no line break at all
        window.append_log(u"after"_s);

        QPlainTextEdit *view = window.log_view();
        QTRY_COMPARE(view->document()->lastBlock().text(), u"after"_s);
        QCOMPARE(view->document()->blockCount(), tessavo::OutputWindow::kept_lines);
        const QTextBlock cut = view->document()->lastBlock().previous();
        QCOMPARE(cut.text(),
            tessavo::cap_log_line(QString(65536, u'x'), tessavo::OutputWindow::line_limit));
        QCOMPARE(cut.previous().text(), u"line 11999"_s);
        // The view follows the end while it is at the bottom.
        QScrollBar *bar = view->verticalScrollBar();
        QTRY_COMPARE(bar->value(), bar->maximum());
    }

    void scrolled_back_view_keeps_its_lines()
    {
        tessavo::OutputWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QPlainTextEdit *view = window.log_view();
        const auto top_line
            = [view] { return view->cursorForPosition(QPoint(4, 4)).block().text(); };
        QString lines;
        for (int i = 0; i < 3000; ++i)
            lines += u"line %1\n"_s.arg(i);
        window.append_log(lines);
        QTRY_COMPARE(view->document()->blockCount(), 3001);
        view->verticalScrollBar()->setValue(2500);
        QTRY_COMPARE(top_line(), u"line 2500"_s);

        // Older lines go to make room, but the ones being read stay in view.
        lines.clear();
        for (int i = 0; i < 4000; ++i)
            lines += u"more %1\n"_s.arg(i);
        window.append_log(lines);
        QTRY_COMPARE(view->document()->lastBlock().previous().text(), u"more 3999"_s);
        QCOMPARE(view->document()->blockCount(), tessavo::OutputWindow::kept_lines);
        // 3001 + 4001 paragraphs (each chunk ends with an empty one) - 5000.
        QCOMPARE(view->document()->firstBlock().text(), u"line 2002"_s);
        QTRY_COMPARE(top_line(), u"line 2500"_s);
        QVERIFY(view->verticalScrollBar()->value() < view->verticalScrollBar()->maximum());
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
        QTRY_COMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 25);
        QCOMPARE(bar->text(), u"25%  剩余 0:06"_s);

        // A line without end, in reads of 64 KiB, costs the progress nothing
        // and does not hide the status line after it.
        const QString flood(65536, u'z');
        for (int i = 0; i < 8; ++i)
            window.append_log(flood);
        window.append_log(
            u"zz time=00:00:19.00 speed=1x\rframe= 100 time=00:00:10.00 speed=2x \r"_s);
        QTRY_COMPARE(bar->value(), 50);
        QCOMPARE(bar->text(), u"50%  剩余 0:05"_s);
    }

    void title_names_the_file()
    {
        tessavo::OutputWindow window;
        QCOMPARE(window.windowTitle(), u"执行程序"_s);
        window.set_file_position(1, 3);
        QCOMPARE(window.windowTitle(), u"执行程序（第 2/3 个文件）"_s);
    }

private:
    static QStringList blocks(const tessavo::OutputWindow &window)
    {
        QStringList texts;
        for (QTextBlock b = window.log_view()->document()->begin(); b.isValid(); b = b.next())
            texts << b.text();
        return texts;
    }
};

TESSAVO_GUI_TEST_MAIN(TestOutputWindow)

#include "tst_output_window.moc"
