// The system's message box on Windows: MessageBoxA's answer, or, where no box can be shown
// (Wine without a display, a service's session), the standard-error line and OK. A thread
// of the test answers a box that shows, as a person would.
#include "foundation/message_report.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>

namespace {

TEST(SystemMessageReporter, ABoxGivesTheButtonPressedAndNoBoxGivesOk) {
    struct Case {
        const char* what;
        int buttons;
        WPARAM pressed;
        int answer;
    };
    const Case cases[] = {
        {"OK on an OK box", MB_OK_ONLY, IDOK, MR_OK},
        {"OK on an OK-Cancel box", MB_OK_CANCEL, IDOK, MR_OK},
        {"Cancel on an OK-Cancel box", MB_OK_CANCEL, IDCANCEL, MR_CANCEL},
    };
    for (const Case& c : cases) {
        std::atomic<bool> answered{false};
        std::atomic<bool> returned{false};
        std::thread person([&] {
            for (int look = 0; look < 400 && !returned.load(); ++look) {
                if (HWND box = FindWindowA(nullptr, "tarvex test box")) {
                    answered = PostMessageA(box, WM_COMMAND, c.pressed, 0) != 0;
                    return;
                }
                Sleep(25);
            }
        });
        const int answer = SystemMessageReporter().ShowMessage("\xCE\xD8\xC8\xC1\xCA\xC0",
                                                               "tarvex test box", c.buttons);
        returned = true;
        person.join();
        if (answered.load()) {
            EXPECT_EQ(answer, c.answer) << c.what;
        } else {
            EXPECT_EQ(answer, MR_OK) << c.what << " (no box could be shown)";
        }
    }
}

}  // namespace
