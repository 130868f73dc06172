// The main of every GUI test program: a private $ODBCINI before the first ODBC call, then
// one QApplication (offscreen, as the test's environment sets it) for all the tests of the
// program. Include it in exactly one source of the program.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include "odbc_fixture.h"

int main(int argc, char** argv) {
    TestOdbcIni();
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
