#pragma once

#include <QApplication>
#include <QTest>

// The program insists on X11, so its GUI tests run on xcb too (under
// xvfb-run); the variable must be set before QApplication exists.
#define TESSAVO_GUI_TEST_MAIN(TestClass)                                                           \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        qputenv("QT_QPA_PLATFORM", "xcb");                                                         \
        QApplication app(argc, argv);                                                              \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
