#include "platform/ui/Application.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Each test process starts as a first start would: Qt's file dialogs keep their state (the
    // folders visited, the view) in the user's settings, and one test's must not steer the next.
    const QTemporaryDir settings;
    if (settings.isValid())
        qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    ::testing::InitGoogleTest(&argc, argv);
    platform::Application app(argc, argv);
    platform::useApplicationFont(QStringLiteral("Tahoma"), QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"), 11);
    return RUN_ALL_TESTS();
}
