/*
 * Decides from three environment variables whether a display can be expected; a variable set to an
 * empty string counts as unset, and the first one found ends the search.
 */
#include "foundation/qt/display_check.h"

#include <cstdio>
#include <cstdlib>

namespace {

int IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? 1 : 0;
}

}  // namespace

int HasDisplay(const char* program) {
    if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM")) {
        return 1;
    }
    // Passing null to "%s" is undefined, so a null program is replaced before printing.
    const char* name = program != nullptr ? program : "program";
    std::fprintf(stderr,
                 "%s: no display (DISPLAY and WAYLAND_DISPLAY are unset); start it on a "
                 "desktop, or without one under a virtual display: xvfb-run -a %s\n",
                 name, name);
    return 0;
}
