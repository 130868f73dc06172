// Linux has no message box below the Qt layer (foundation/qt shows the programs' boxes).
#include "foundation/port/message_box_port.h"

namespace port {

int ShowSystemMessageBox(const char*, const char*, int, int) {
    return 0;
}

}  // namespace port
