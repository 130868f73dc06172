/*
 * Turns dialog units into pixels by fixing two base units at construction, both at least 1, and
 * passing each later conversion through one rounding helper, with divisor 4 across and 8 down.
 */
#include "foundation/qt/dialog_units.h"

#include <QFontMetrics>
#include <QString>

namespace {

// du * base / divisor, rounded half away from zero (the template's own rounding).
int ScaleRounded(int du, int base, int divisor) {
    // Widened before multiplying, so a large du cannot overflow int.
    const long long product = static_cast<long long>(du) * base;
    const long long half = divisor / 2;
    // Division truncates toward zero, so negatives are rounded as positives and negated: du -7,
    // base 6, divisor 4 gives -42, then -(44 / 4) = -11.
    const long long rounded =
        product >= 0 ? (product + half) / divisor : -((-product + half) / divisor);
    return static_cast<int>(rounded);
}

}  // namespace

CDialogUnits::CDialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    static const QString letters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // averageCharWidth() is the font's own average, which is not the base unit.
    baseX_ = BaseXFromLetterAdvance(metrics.horizontalAdvance(letters));
    baseY_ = metrics.height() < 1 ? 1 : metrics.height();
}

CDialogUnits::CDialogUnits(int baseX, int baseY)
    : baseX_(baseX < 1 ? 1 : baseX), baseY_(baseY < 1 ? 1 : baseY) {}

int CDialogUnits::BaseXFromLetterAdvance(int advanceOf52Letters) {
    // Halves the two-letter average, rounding up: 338 / 26 = 13, then 14 / 2 = 7.
    const int base = (advanceOf52Letters / 26 + 1) / 2;
    return base < 1 ? 1 : base;
}

int CDialogUnits::ToPixelsX(int du) const {
    return ScaleRounded(du, baseX_, 4);
}

int CDialogUnits::ToPixelsY(int du) const {
    return ScaleRounded(du, baseY_, 8);
}

QSize CDialogUnits::ToPixels(int width, int height) const {
    return QSize(ToPixelsX(width), ToPixelsY(height));
}

QRect CDialogUnits::ToPixels(int x, int y, int width, int height) const {
    // Position and size round separately, so the right edge can differ from ToPixelsX(x + width):
    // with baseX 6, 1 and 1 give 2 + 2, but 2 gives 3.
    return QRect(ToPixelsX(x), ToPixelsY(y), ToPixelsX(width), ToPixelsY(height));
}

QFont DialogFont(int pointSize) {
    QFont font(QStringLiteral("DejaVu Sans"), pointSize);
    font.setStyleHint(QFont::SansSerif);
    return font;
}
