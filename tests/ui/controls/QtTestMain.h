/*
 * Expands to a program entry point that runs one test class and returns QTest's result as the exit
 * code.
 */
#pragma once
// main() for the Qt widget tests: offscreen unless the caller chose a platform.

#include <QApplication>
#include <QtTest>

// The variable must be set before QApplication is constructed, which picks the platform plugin
// then; an empty value counts as unset. The test object is built after it because widgets need a
// living application.
#define KLV_QTEST_MAIN(TestClass)                                                  \
    int main(int argc, char** argv)                                                \
    {                                                                              \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                        \
            qputenv("QT_QPA_PLATFORM", "offscreen");                               \
        QApplication app(argc, argv);                                              \
        TestClass test;                                                            \
        return QTest::qExec(&test, argc, argv);                                    \
    }
