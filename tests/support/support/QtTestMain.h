#pragma once
// main() for the Qt test programs: offscreen unless the caller chose a platform, and no
// crash-report debugger (it would hang the run until ctest's time-out).
//   KLV_QTEST_MAIN(EditTest)                        a QApplication and the test object
//   KLV_QTEST_MAIN_WITH_APPLICATION(ActivationTest) also the framework's TApplication
//                                                   (include "app/TApplication.h" first)

#include <QApplication>
#include <QtTest>

namespace klv::testsupport {

inline void prepareQtTestEnvironment()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QTEST_DISABLE_STACKTRACE"))
        qputenv("QTEST_DISABLE_STACKTRACE", "1");
    // A screen's message list refuses a key it does not hold (services/Messages.h).
    if (qEnvironmentVariableIsEmpty("KLV_STRICT_MESSAGES"))
        qputenv("KLV_STRICT_MESSAGES", "1");
}

}  // namespace klv::testsupport

#define KLV_QTEST_MAIN(TestClass)                                                                                      \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        klv::testsupport::prepareQtTestEnvironment();                                                                  \
        QApplication app(argc, argv);                                                                                  \
        TestClass test;                                                                                                \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }

#define KLV_QTEST_MAIN_WITH_APPLICATION(TestClass)                                                                     \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        klv::testsupport::prepareQtTestEnvironment();                                                                  \
        QApplication app(argc, argv);                                                                                  \
        klv::framework::TApplication klvApplication;                                                                   \
        TestClass test;                                                                                                \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
