// HasDisplay: whether a Qt window can be shown at all, checked before the QApplication is
// made so that a machine without a display gets one clear line instead of Qt's abort.
// Reads the environment only; call it from main before any thread starts.
#pragma once

// 1 when DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set (non-empty). Otherwise writes
// one line to standard error naming program and how to run it anyway (under xvfb-run, or
// with QT_QPA_PLATFORM=offscreen) and returns 0.
int HasDisplay(const char* program);
