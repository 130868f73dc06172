// CDialogUnits: converts a dialog template's dialog units into pixels for one font, the
// way dialog templates have always been laid out: the horizontal base unit is
// (advance of "A".."Z""a".."z" / 26 + 1) / 2, the vertical base unit the font's height,
// and x = round(du * baseX / 4), y = round(du * baseY / 8). A plain value; the
// QFont-based constructor needs a QGuiApplication (call it on the GUI thread).
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

class CDialogUnits {
  public:
    // Base units measured from font. A font that measures nothing (no glyphs) gives base
    // units of at least 1, so conversions never collapse to zero.
    explicit CDialogUnits(const QFont& font);
    // Base units given directly (values below 1 are taken as 1).
    CDialogUnits(int baseX, int baseY);

    int BaseX() const { return baseX_; }
    int BaseY() const { return baseY_; }

    // Horizontal and vertical dialog units to pixels, rounded half away from zero.
    int ToPixelsX(int du) const;
    int ToPixelsY(int du) const;
    QSize ToPixels(int width, int height) const;
    // A control's rectangle: position and size as the template gives them.
    QRect ToPixels(int x, int y, int width, int height) const;

    // The horizontal base unit for a given advance of the 52 letters.
    static int BaseXFromLetterAdvance(int advanceOf52Letters);

  private:
    int baseX_ = 1;
    int baseY_ = 1;
};

// The dialogs' font: the template's 8-point sans-serif face, here DejaVu Sans (installed by
// setup) or the platform's sans-serif when it is missing.
QFont DialogFont(int pointSize = 8);
