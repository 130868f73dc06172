// The collector window's state table as walks: each walk starts a fresh window whose
// settings hold SERVER_PORT={port} (a port the test chose), and goes through cases in
// order, each case a few events and what the window shows after them. Shared by the test of
// the window core with a fake view, the Qt window's test on the offscreen platform and the
// Win32 window's test under Wine, which each play the same events with their own means
// (keys, clicks, timers fired or waited for). A walk's last case may end the program; no
// case follows that. Under Wine one walk is one program start.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace window_cases {

// Where the keyboard is when Enter is pressed.
enum WcFocus { WF_EDIT, WF_PLAY, WF_STOP };

enum WcEventKind {
    WE_ENTER,        // with the focus on focus
    WE_ESCAPE,       //
    WE_CLICK_PLAY,   //
    WE_CLICK_STOP,   //
    WE_CLOSE_BOX,    //
    WE_TIMER,        // timer id expires
    WE_TRAY_CLICK,   // a left click on the tray icon
    WE_TYPE,         // the edit's text replaced by text ("": emptied)
    WE_TAKE_PORT,    // another program listens on {port}
    WE_FREE_PORT,    // and lets it go
    WE_TRAY_AREA_UP  // the desktop's notification area comes up (it had none)
};

struct Event {
    WcEventKind kind;
    WcFocus focus = WF_EDIT;
    int timer = 0;
    const char* text = "";
};
inline Event Enter(WcFocus focus) {
    return Event{WE_ENTER, focus};
}
inline const Event kEscape{WE_ESCAPE};
inline const Event kPlay{WE_CLICK_PLAY};
inline const Event kStop{WE_CLICK_STOP};
inline const Event kCloseBox{WE_CLOSE_BOX};
inline Event Timer(int id) {
    return Event{WE_TIMER, WF_EDIT, id};
}
inline const Event kTrayClick{WE_TRAY_CLICK};
inline Event Type(const char* text) {
    return Event{WE_TYPE, WF_EDIT, 0, text};
}
inline const Event kTakePort{WE_TAKE_PORT};
inline const Event kFreePort{WE_FREE_PORT};
inline const Event kTrayAreaUp{WE_TRAY_AREA_UP};

// How the window is on the screen.
enum WcWindow { WW_SHOWN, WW_HIDDEN, WW_MINIMIZED, WW_ENDED };

// What a case leaves. Unless ended: listening shows STOP and a disabled edit, stopped PLAY
// and an enabled edit. Texts may hold "{port}" for the walk's port; null: not checked.
struct Shows {
    WcWindow window;
    bool listening;
    const char* edit = nullptr;    // the edit's text
    const char* status = nullptr;  // how the status line begins
    const char* box = nullptr;     // the one message box these events showed; null: none
    int hideTimer = -1;            // timer 2 runs (1) or not (0); -1: not checked
    const char* tooltip = nullptr;  // the tray icon's tooltip
};

struct Case {
    const char* name;
    std::vector<Event> events;
    Shows shows;
};

struct Walk {
    const char* name;
    bool tray;  // the desktop has a notification area from the start
    std::vector<Case> cases;
};

inline const char* const kNotANumber = "Please enter an integer.";
inline const char* const kOutOfRange = "Please enter an integer between 1 and 65535.";
inline const char* const kTooltip = "VELMORA Tarvex";
inline const char* const kListeningLine = "0 terminals \xC2\xB7 0 rows today";
inline const char* const kStoppedLine = "0 rows today \xC2\xB7 stopped";

inline std::vector<Walk> Walks() {
    return {
        {"ListeningWindowHidesAndComesBackThenTheCloseBoxEndsItStopped",
         true,
         {
             {"PLAY listens on the port in the edit and shows STOP",
              {kPlay},
              {WW_SHOWN, true, "{port}", kListeningLine, nullptr, 1}},
             {"Enter with the focus on STOP hides the listening window",
              {Enter(WF_STOP)},
              {WW_HIDDEN, true, "{port}", nullptr, nullptr, 0}},
             {"timer 1 gives the tray icon its tooltip and changes nothing else",
              {Timer(1)},
              {WW_HIDDEN, true, "{port}", kListeningLine, nullptr, 0, kTooltip}},
             {"a tray click while hidden brings the window back for five seconds",
              {kTrayClick},
              {WW_SHOWN, true, "{port}", nullptr, nullptr, 1}},
             {"timer 2 hides the listening window again",
              {Timer(2)},
              {WW_HIDDEN, true, nullptr, nullptr, nullptr, 0}},
             {"Escape while listening hides the window",
              {kTrayClick, kEscape},
              {WW_HIDDEN, true, nullptr, nullptr, nullptr, 0}},
             {"the close box while listening hides the window",
              {kTrayClick, kCloseBox},
              {WW_HIDDEN, true, nullptr, nullptr, nullptr, 0}},
             {"a tray click while shown keeps the window and its five seconds start again",
              {kTrayClick, kTrayClick},
              {WW_SHOWN, true, nullptr, nullptr, nullptr, 1}},
             {"STOP stops listening and shows PLAY again",
              {kStop},
              {WW_SHOWN, false, "{port}", kStoppedLine, nullptr, 0}},
             {"the close box while stopped ends the program", {kCloseBox}, {WW_ENDED, false}},
         }},
        {"PortsInUseOrRefusedLeaveTheWindowStoppedThenEscapeEndsIt",
         true,
         {
             {"PLAY on a port in use stays stopped and the status line says so",
              {kTakePort, kPlay},
              {WW_SHOWN, false, "{port}", "port {port} is in use", nullptr, 0}},
             {"PLAY on a port out of range shows the range and keeps the port",
              {Type("70000"), kPlay},
              {WW_SHOWN, false, "{port}", "port 70000 is out of range", kOutOfRange, 0}},
             {"Enter while stopped with a port out of range shows the range and stays",
              {Type("70000"), Enter(WF_EDIT)},
              {WW_SHOWN, false, "70000", nullptr, kOutOfRange, 0}},
             {"Enter while stopped with no number shows its message and stays",
              {Type(""), Enter(WF_EDIT)},
              {WW_SHOWN, false, "", nullptr, kNotANumber, 0}},
             {"PLAY with no number listens on the port kept and says where",
              {kFreePort, kPlay},
              {WW_SHOWN, true, "{port}", "listening on {port}", kNotANumber, 1}},
             {"STOP after it clears the notice", {kStop}, {WW_SHOWN, false, "{port}", kStoppedLine}},
             {"Escape while stopped ends the program", {kEscape}, {WW_ENDED, false}},
         }},
        {"EnterWithTheFocusOnTheEditEndsTheStoppedProgram",
         true,
         {
             {"timer 1 while stopped gives the tooltip and changes nothing else",
              {Timer(1)},
              {WW_SHOWN, false, "{port}", kStoppedLine, nullptr, 0, kTooltip}},
             {"Enter with the focus on the edit while stopped ends the program",
              {Enter(WF_EDIT)},
              {WW_ENDED, false}},
         }},
        {"EnterWithTheFocusOnPlayEndsTheStoppedProgramAndListensNowhere",
         true,
         {
             {"PLAY listens", {kPlay}, {WW_SHOWN, true, "{port}", kListeningLine, nullptr, 1}},
             {"STOP, the focus going over to PLAY, leaves the window stopped",
              {kStop},
              {WW_SHOWN, false, "{port}", kStoppedLine, nullptr, 0}},
             {"Enter with the focus on PLAY while stopped ends the program without listening",
              {Enter(WF_PLAY)},
              {WW_ENDED, false}},
         }},
        {"ATrayClickWhileStoppedShowsTheWindowAndTimerTwoEndsIt",
         true,
         {
             {"a tray click while stopped keeps the window shown and sets timer 2",
              {kTrayClick},
              {WW_SHOWN, false, "{port}", nullptr, nullptr, 1}},
             {"timer 2 while stopped ends the program", {Timer(2)}, {WW_ENDED, false}},
         }},
        // Not played under Wine, whose desktop always has its notification area.
        {"WithoutANotificationAreaTheWindowMinimisesUntilOneComesUp",
         false,
         {
             {"PLAY listens without a tray icon",
              {kPlay},
              {WW_SHOWN, true, "{port}", kListeningLine, nullptr, 1}},
             {"timer 2 minimises the listening window, as no tray icon could bring it back",
              {Timer(2)},
              {WW_MINIMIZED, true, nullptr, nullptr, nullptr, 0}},
             {"Escape while listening minimises it too, never hiding it",
              {kEscape},
              {WW_MINIMIZED, true, nullptr, nullptr, nullptr, 0}},
             {"timer 1 adds the tray icon once the notification area has come up",
              {kTrayAreaUp, Timer(1)},
              {WW_MINIMIZED, true, nullptr, nullptr, nullptr, 0, kTooltip}},
             {"a click on the new icon brings the window back",
              {kTrayClick},
              {WW_SHOWN, true, nullptr, nullptr, nullptr, 1}},
             {"then Escape hides the listening window into the tray",
              {kEscape},
              {WW_HIDDEN, true, nullptr, nullptr, nullptr, 0}},
             {"and STOP then Escape end the program", {kTrayClick, kStop, kEscape}, {WW_ENDED, false}},
         }},
    };
}

inline void PrintTo(const Walk& walk, std::ostream* out) {
    *out << walk.name;
}

// text with "{port}" replaced by port.
inline std::string WithPort(const char* text, int port) {
    std::string filled = text != nullptr ? text : "";
    for (size_t at = filled.find("{port}"); at != std::string::npos; at = filled.find("{port}")) {
        filled.replace(at, 6, std::to_string(port));
    }
    return filled;
}

// 1 when line begins with prefix.
inline bool BeginsWith(const std::string& line, const std::string& prefix) {
    return line.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace window_cases
