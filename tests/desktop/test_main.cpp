// The desktop tests' main: one QApplication (offscreen unless told otherwise) for every test,
// with the Basic style the program pins and Qt's Russian texts it installs.
#include <cstdlib>

#include <gtest/gtest.h>

#include <QApplication>
#include <QQuickStyle>

#include "platform/qt/ui_language.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    kev::platform::install_russian_qt_texts(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
