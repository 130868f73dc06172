// The shared test helpers live in tests/support; this name includes them for the tests
// that still name it.
#pragma once

#include "tests/support/odbc_fixture.h"
