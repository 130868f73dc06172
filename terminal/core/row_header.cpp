/*
 * Builds the fixed-width prefix of a request row from the quantity and a local time.
 * BuildRowHeader checks the quantity before it writes anything, then lays out hour, minute,
 * quantity, date, mark and second, each number zero-padded so the columns keep their places.
 */
#include "terminal/core/row_header.h"

#include <ctime>

#include "foundation/process.h"

namespace {

// value's low `digits` decimal digits, zeros before them; a negative value as 0.
void AppendDigits(CByteString& out, int value, int digits) {
    // Filled from the right, so 7 in two digits becomes "07"; digits may be at most 8, the size of
    // this buffer.
    char text[8] = {};
    unsigned rest = value < 0 ? 0u : static_cast<unsigned>(value);
    for (int i = digits - 1; i >= 0; --i) {
        text[i] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    out.Append(text, static_cast<uint32_t>(digits));
}

}  // namespace

int CSystemClock::LocalNow(STerminalTime& now) {
    std::tm local{};
    if (!LocalTimeOf(std::time(nullptr), local))
        return 0;
    // std::tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    now.year = local.tm_year + 1900;
    now.month = local.tm_mon + 1;
    now.day = local.tm_mday;
    now.hour = local.tm_hour;
    now.minute = local.tm_min;
    now.second = local.tm_sec;
    return 1;
}

int IsQuantityText(const CByteString& quantity) {
    const uint32_t length = quantity.Length();
    if (length == 0 || length > TD_QUANTITY_DIGITS)
        return 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (quantity.Text()[i] < '0' || quantity.Text()[i] > '9')
            return 0;
    }
    return 1;
}

uint32_t BuildRowHeader(const CByteString& quantity, const STerminalTime& time, CByteString& out) {
    out.Clear();
    if (!IsQuantityText(quantity))
        return 0;
    AppendDigits(out, time.hour, 2);
    AppendDigits(out, time.minute, 2);
    // IsQuantityText has capped the length, so the zeros and the quantity together fill exactly
    // TD_QUANTITY_DIGITS places.
    for (uint32_t i = quantity.Length(); i < TD_QUANTITY_DIGITS; ++i)
        out.AppendText("0");
    out.Append(quantity.Text(), quantity.Length());
    AppendDigits(out, time.year, 4);
    AppendDigits(out, time.month, 2);
    AppendDigits(out, time.day, 2);
    out.AppendText(TD_HEADER_MARK);
    AppendDigits(out, time.second, 2);
    out.AppendText(TD_HEADER_UNUSED);
    return out.Length();
}
