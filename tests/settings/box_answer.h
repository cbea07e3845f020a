#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// What a message box showed before the test pressed its button.
struct BoxSeen
{
    bool seen = false;
    QString title;
    QString text;
    bool has_parent = false;
};

// Waits for the next modal message box, records it into seen and presses its
// OK button, so code blocked in exec() goes on. The test asserts on seen.
inline void answer_next_box(QObject *context, BoxSeen *seen)
{
    auto *timer = new QTimer(context);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, context, [timer, seen] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        *seen = {true, box->windowTitle(), box->text(), box->parentWidget() != nullptr};
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    timer->start();
}
