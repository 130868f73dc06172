// How the terminal's window looks where both window layers agree: the colour of the
// dialog's own background (the controls keep the system's colours), and the window's
// name, which the caption-less window shows only on its taskbar button. Constants only.
#pragma once

constexpr int TD_BACKGROUND_RED = 0, TD_BACKGROUND_GREEN = 100, TD_BACKGROUND_BLUE = 100;
constexpr const char* TD_WINDOW_TITLE = "Tarvex terminal";
