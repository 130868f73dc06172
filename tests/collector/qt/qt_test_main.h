// The main of every GUI test program: a private $ODBCINI before the first ODBC call, then
// one QApplication for all the tests of the program, on the platform that the test's
// environment sets (offscreen). With TARVEX_TEST_XVFB=1 the program first starts an Xvfb
// display of its own and runs on it through xcb, a real X server that takes the keyboard
// focus and key presses from outside (xdotool); a display that cannot be started fails the
// program. Include it in exactly one source of the program.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/odbc_fixture.h"
#include "tests/support/xvfb_server.h"

int main(int argc, char** argv) {
    TestOdbcIni();
    CXvfbServer display;  // outlives the application, whose X connection it serves
    const char* xvfb = std::getenv("TARVEX_TEST_XVFB");
    if (xvfb != nullptr && std::strcmp(xvfb, "1") == 0) {
        if (!display.Start()) {
            std::fprintf(stderr, "no X display for the test: %s\n", display.Failure().c_str());
            return 1;
        }
        setenv("DISPLAY", display.Name().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        unsetenv("WAYLAND_DISPLAY");
    }
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
