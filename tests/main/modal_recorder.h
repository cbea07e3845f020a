#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// What a message box showed before it was dismissed.
struct ShownBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Watches for modal message boxes while a test runs, records each one and
// presses its first button, so code that calls exec() can go on.
class ModalRecorder : public QObject
{
public:
    ModalRecorder()
    {
        connect(&m_timer, &QTimer::timeout, this, &ModalRecorder::poll);
        m_timer.start(20);
    }

    QList<ShownBox> boxes;

private:
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box->buttons().isEmpty())
            return;
        boxes.append({box->windowTitle(), box->text(), box->icon()});
        QTest::mouseClick(box->buttons().constFirst(), Qt::LeftButton);
    }

    QTimer m_timer;
};

// Closes any modal widget a failed test left behind.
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
