// tarvex-window-probe.exe: what the Wine tests cannot see from Linux, read from a Windows
// program's window or its executable and written on standard output, one answer a run:
//   template <exe>    the collector's dialog template 102 in exe, one line for it and one
//                     per control
//   text <id>         the text of the window's control id (UTF-8)
//   rect <id>         the screen centre of control id ("x y"); id 0: the window
//   visible <id>      1 or 0; id 0: the window
//   tray <message>    posts the tray icon's callback with that mouse message (a click)
//   timer <id>        posts the expiry of the window's timer id
//   collector         the collector window at a glance: "<visible> <minimised> <PLAY
//                     shown> <STOP shown> <edit enabled>" (the buttons' own visibility,
//                     which a hidden window keeps), then the edit's text and the status
//                     line's, a line each
//   close             posts WM_CLOSE, as the close box does
//   screen            the terminal's quantity box, "entry <visible> <enabled> <text>", then
//                     its screen's text exactly as the control holds it (CR LF kept)
//   box [answer]      the text of a message box that is up (a dialog window of the system's
//                     other than the programs'), answered OK with "answer"
// The window is found by its caption: the collector's, else the terminal's. Exit code 0
// when answered, 1 when not.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "collector/core/window/collector_window_template.h"
#include "terminal/core/terminal_look.h"
#include "terminal/win32/terminal_resource.h"

namespace {

constexpr UINT kTrayMessage = WM_APP + 100;
constexpr WPARAM kTrayId = 1000;

// The program's window: the collector's, else the terminal's; null when neither is up.
HWND FindProgramWindow() {
    HWND window = FindWindowA("#32770", CT_CAPTION);
    return window != nullptr ? window : FindWindowA(nullptr, TD_WINDOW_TITLE);
}

std::string Utf8(const wchar_t* text, int length) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    }
    return out;
}

// The control's whole text in UTF-8, asked with WM_GETTEXT: that crosses processes, where
// GetWindowText would not read another program's control.
std::string ControlText(HWND control) {
    const LRESULT length = SendMessageW(control, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT got =
        SendMessageW(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    return Utf8(text.data(), static_cast<int>(got));
}

// Writes out as it is: no CR added before a LF.
int WriteExactly(const std::string& out) {
    _setmode(_fileno(stdout), _O_BINARY);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return 0;
}

// The system's message box: a visible dialog-class window other than the programs'.
BOOL CALLBACK FindBox(HWND window, LPARAM found) {
    char className[16] = {};
    char title[64] = {};
    GetClassNameA(window, className, sizeof className);
    GetWindowTextA(window, title, sizeof title);
    if (std::string(className) == "#32770" && std::string(title) != TD_WINDOW_TITLE &&
        std::string(title) != CT_CAPTION && IsWindowVisible(window)) {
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
        std::fprintf(stderr, "no message box\n");
        return 1;
    }
    WriteExactly(ControlText(text));
    if (answer)
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    return 0;
}

int ReadTerminalScreen() {
    HWND window = FindWindowA(nullptr, TD_WINDOW_TITLE);
    HWND screen = window != nullptr ? GetDlgItem(window, TW_IDC_SCREEN) : nullptr;
    HWND entry = window != nullptr ? GetDlgItem(window, TW_IDC_ENTRY) : nullptr;
    if (screen == nullptr || entry == nullptr) {
        std::fprintf(stderr, "no terminal window\n");
        return 1;
    }
    return WriteExactly("entry " + std::to_string(IsWindowVisible(entry) ? 1 : 0) + " " +
                        std::to_string(IsWindowEnabled(entry) ? 1 : 0) + " " + ControlText(entry) +
                        "\n" + ControlText(screen));
}

// The control's own visibility, which a hidden window's controls keep.
BOOL Shown(HWND control) {
    return (GetWindowLongA(control, GWL_STYLE) & WS_VISIBLE) != 0;
}

int ReadCollector(HWND window) {
    HWND play = GetDlgItem(window, IDC_PLAY);
    HWND stop = GetDlgItem(window, IDC_STOP);
    HWND edit = GetDlgItem(window, IDC_PORT);
    HWND status = GetDlgItem(window, IDC_STATUS);
    if (play == nullptr || stop == nullptr || edit == nullptr || status == nullptr) {
        std::fprintf(stderr, "no collector window\n");
        return 1;
    }
    const auto flag = [](BOOL on) { return std::string(on ? "1" : "0"); };
    return WriteExactly(flag(IsWindowVisible(window)) + " " + flag(IsIconic(window)) + " " +
                        flag(Shown(play)) + " " + flag(Shown(stop)) + " " +
                        flag(IsWindowEnabled(edit)) + "\n" + ControlText(edit) + "\n" +
                        ControlText(status) + "\n");
}

// A template string or ordinal at p; p moves past it.
std::string ReadSzOrOrd(const WORD*& p) {
    if (*p == 0xFFFF) {
        const WORD ordinal = p[1];
        p += 2;
        switch (ordinal) {
            case 0x80:
                return "Button";
            case 0x81:
                return "Edit";
            case 0x82:
                return "Static";
            default:
                return "#" + std::to_string(ordinal);
        }
    }
    const wchar_t* text = reinterpret_cast<const wchar_t*>(p);
    const int length = lstrlenW(text);
    p += length + 1;
    return Utf8(text, length);
}

const WORD* AlignDword(const WORD* p) {
    return reinterpret_cast<const WORD*>((reinterpret_cast<ULONG_PTR>(p) + 3) & ~ULONG_PTR{3});
}

int DumpTemplate(const char* exe) {
    HMODULE module = LoadLibraryExA(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    HRSRC found = module != nullptr
                      ? FindResourceA(module, MAKEINTRESOURCEA(IDD_COLLECTOR), MAKEINTRESOURCEA(5))
                      : nullptr;
    const WORD* p = found != nullptr
                        ? static_cast<const WORD*>(LockResource(LoadResource(module, found)))
                        : nullptr;
    if (p == nullptr || p[0] != 1 || p[1] != 0xFFFF) {
        std::printf("no extended dialog template %d\n", IDD_COLLECTOR);
        return 1;
    }
    const DWORD* d = reinterpret_cast<const DWORD*>(p + 2);
    const DWORD exStyle = d[1];
    const DWORD style = d[2];
    p = reinterpret_cast<const WORD*>(d + 3);
    const int items = *p++;
    const short* r = reinterpret_cast<const short*>(p);
    std::printf("dialog %d at %d,%d size %dx%d style 0x%08lX exstyle 0x%08lX", IDD_COLLECTOR, r[0],
                r[1], r[2], r[3], style, exStyle);
    p += 4;
    const std::string menu = ReadSzOrOrd(p);
    const std::string windowClass = ReadSzOrOrd(p);
    const std::string caption = ReadSzOrOrd(p);
    std::printf(" menu '%s' class '%s' caption '%s'", menu.c_str(), windowClass.c_str(),
                caption.c_str());
    if (style & DS_SETFONT) {
        const int points = p[0];
        p += 3;  // point size, weight, italic and charset
        std::printf(" font %d '%s'", points, ReadSzOrOrd(p).c_str());
    }
    std::printf(" controls %d\n", items);
    for (int i = 0; i < items; ++i) {
        p = AlignDword(p);
        const DWORD* c = reinterpret_cast<const DWORD*>(p);
        const DWORD itemExStyle = c[1];
        const DWORD itemStyle = c[2];
        const short* place = reinterpret_cast<const short*>(c + 3);
        const int id = static_cast<int>(*reinterpret_cast<const DWORD*>(place + 4));
        p = reinterpret_cast<const WORD*>(place + 6);
        const std::string itemClass = ReadSzOrOrd(p);
        const std::string text = ReadSzOrOrd(p);
        p += 1 + *p / sizeof(WORD);  // the creation data
        std::printf("control %d %s '%s' at %d,%d size %dx%d style 0x%08lX exstyle 0x%08lX\n", id,
                    itemClass.c_str(), text.c_str(), place[0], place[1], place[2], place[3],
                    itemStyle, itemExStyle);
    }
    return 0;
}

HWND Control(HWND window, const char* id) {
    const int number = std::atoi(id);
    return number == 0 ? window : GetDlgItem(window, number);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf(
            "usage: %s template EXE | text ID | rect ID | visible ID | tray MSG | timer ID | "
            "close | collector | screen | box [answer]\n",
            argv[0]);
        return 1;
    }
    const std::string command = argv[1];
    if (command == "template" && argc == 3) {
        return DumpTemplate(argv[2]);
    }
    if (command == "box") {
        return ReadBox(argc > 2 && std::string(argv[2]) == "answer");
    }
    if (command == "screen") {
        return ReadTerminalScreen();
    }
    HWND window = FindProgramWindow();
    if (window == nullptr) {
        std::printf("no window '%s' or '%s'\n", CT_CAPTION, TD_WINDOW_TITLE);
        return 1;
    }
    if (command == "close") {
        return PostMessageA(window, WM_CLOSE, 0, 0) ? 0 : 1;
    }
    if (command == "collector") {
        return ReadCollector(window);
    }
    if (argc != 3) {
        return 1;
    }
    if (command == "tray") {
        return PostMessageA(window, kTrayMessage, kTrayId, std::atoi(argv[2])) ? 0 : 1;
    }
    if (command == "timer") {
        return PostMessageA(window, WM_TIMER, static_cast<WPARAM>(std::atoi(argv[2])), 0) ? 0 : 1;
    }
    HWND control = Control(window, argv[2]);
    if (control == nullptr) {
        std::printf("no control %s\n", argv[2]);
        return 1;
    }
    if (command == "text") {
        std::printf("%s\n", ControlText(control).c_str());
        return 0;
    }
    if (command == "rect") {
        RECT area{};
        GetWindowRect(control, &area);
        std::printf("%ld %ld\n", (area.left + area.right) / 2, (area.top + area.bottom) / 2);
        return 0;
    }
    if (command == "visible") {
        std::printf("%d\n", IsWindowVisible(control) ? 1 : 0);
        return 0;
    }
    return 1;
}
