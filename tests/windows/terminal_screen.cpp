// terminal-screen: prints what the terminal's window shows, for the tests that drive
// terminal.exe under Wine from Linux (a Windows program, run in the same Wine prefix).
// Output, UTF-8: "entry <visible> <enabled> <text>" on the first line, then the screen's
// text exactly as the control holds it (CR LF line ends kept). With "box": the text of a
// message box that is up (any other dialog window of the system's), and with "box answer"
// that box is then answered OK. Exit 0 when a window was found and read, 1 when none was.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "terminal/core/terminal_look.h"
#include "terminal/win/terminal_resource.h"

namespace {

std::string Utf8(const std::wstring& text) {
    if (text.empty())
        return "";
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

// The control's whole text, asked across processes with WM_GETTEXT.
std::wstring ControlText(HWND control) {
    const LRESULT length = SendMessageW(control, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT got =
        SendMessageW(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(got));
    return text;
}

// The system's message box: a dialog-class window other than the terminal's.
BOOL CALLBACK FindBox(HWND window, LPARAM found) {
    char className[16] = {};
    char title[64] = {};
    GetClassNameA(window, className, sizeof className);
    GetWindowTextA(window, title, sizeof title);
    if (std::string(className) == "#32770" && std::string(title) != TD_WINDOW_TITLE &&
        IsWindowVisible(window)) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

// The message box's text is its static control 0xFFFF.
int ReadBox(bool answer) {
    HWND box = nullptr;
    EnumWindows(&FindBox, reinterpret_cast<LPARAM>(&box));
    HWND text = box != nullptr ? GetDlgItem(box, 0xFFFF) : nullptr;
    if (text == nullptr) {
        std::fprintf(stderr, "terminal-screen: no message box\n");
        return 1;
    }
    const std::string out = Utf8(ControlText(text));
    _setmode(_fileno(stdout), _O_BINARY);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    if (answer)
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "box")
        return ReadBox(argc > 2 && std::string(argv[2]) == "answer");
    HWND window = FindWindowA(nullptr, TD_WINDOW_TITLE);
    HWND screen = window != nullptr ? GetDlgItem(window, TW_IDC_SCREEN) : nullptr;
    HWND entry = window != nullptr ? GetDlgItem(window, TW_IDC_ENTRY) : nullptr;
    if (screen == nullptr || entry == nullptr) {
        std::fprintf(stderr, "terminal-screen: no terminal window\n");
        return 1;
    }
    const std::string line = "entry " + std::to_string(IsWindowVisible(entry) ? 1 : 0) + " " +
                             std::to_string(IsWindowEnabled(entry) ? 1 : 0) + " " +
                             Utf8(ControlText(entry)) + "\n" + Utf8(ControlText(screen));
    _setmode(_fileno(stdout), _O_BINARY);  // the text's CR LF as they are
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return 0;
}
