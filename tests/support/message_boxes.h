#pragma once

#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// What a message box showed before the recorder dismissed it.
struct ShownBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool has_parent = false;
};

// Records every modal message box while it lives and presses the box's
// default button (else OK, else the first), so code waiting in exec() goes
// on. Checks on what was shown belong in the test body.
class BoxRecorder : public QObject
{
public:
    BoxRecorder()
    {
        connect(&timer, &QTimer::timeout, this, &BoxRecorder::poll);
        timer.start(20);
    }

    QList<ShownBox> boxes;

private:
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box->buttons().isEmpty())
            return;
        QAbstractButton *answer = box->defaultButton();
        if (!answer)
            answer = box->button(QMessageBox::Ok);
        if (!answer)
            answer = box->buttons().constFirst();
        boxes.append(
            {box->windowTitle(), box->text(), box->icon(), box->parentWidget() != nullptr});
        QTest::mouseClick(answer, Qt::LeftButton);
    }

    QTimer timer;
};

// Closes any modal widget a failed test left behind, so the next test starts
// without one; bounded in case closing one opens another.
inline void close_leftover_modals()
{
    for (int i = 0; i < 10; ++i) {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        modal->close();
        QApplication::processEvents();
    }
}
