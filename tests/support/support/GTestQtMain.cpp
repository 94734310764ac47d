// main() for the GoogleTest programs that need a QApplication. Test discovery runs these
// binaries at build time outside ctest's environment, so they go offscreen unless told otherwise.

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A screen's message list refuses a key it does not hold (services/Messages.h).
    if (qEnvironmentVariableIsEmpty("KLV_STRICT_MESSAGES"))
        qputenv("KLV_STRICT_MESSAGES", "1");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
