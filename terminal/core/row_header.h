// The row header: 28 characters a terminal with the ROW_HEADER setting sends before the
// barcode, laid out on the collector's fixed cutting (docs/wire-format.md) so that the
// typed quantity and the terminal's local time and date of the scan each land in a
// column of their own. Also the clock the dialogue reads that time from, injectable so
// that tests fix it. Constants and functions without state: any thread; a clock object
// belongs to the thread that calls it.
#pragma once

#include <cstdint>

#include "foundation/byte_string.h"

// The header's parts in the order they go on the wire, and the column each fills:
// hhmm (item1, the collector inserts the colon), the quantity (item2), yyyy (item3),
// mmdd (item4), the layout's mark (item5), ss (item6), four '0' (item7).
constexpr uint32_t TD_HEADER_LENGTH = 28;
// The most digits the quantity's column holds; the entry box takes no more.
constexpr uint32_t TD_QUANTITY_DIGITS = 6;
// Marks a row as laid out by this header (item5), so that a site tells it from a row
// whose long barcode the collector cut into the same columns.
constexpr const char* TD_HEADER_MARK = "QDT1";
constexpr const char* TD_HEADER_UNUSED = "0000";

// A local calendar time to the second.
struct STerminalTime {
    int year = 0;    // e.g. 2024
    int month = 0;   // 1-12
    int day = 0;     // 1-31
    int hour = 0;    // 0-23
    int minute = 0;  // 0-59
    int second = 0;  // 0-60
};

// Where the dialogue reads the time of a scan.
class ITerminalClock {
  public:
    virtual ~ITerminalClock() = default;
    // The local time now; 0 (now untouched) when it cannot be read.
    virtual int LocalNow(STerminalTime& now) = 0;
};

// The system's local time (foundation/process.h).
class CSystemClock : public ITerminalClock {
  public:
    int LocalNow(STerminalTime& now) override;
};

// 1 when quantity is one to TD_QUANTITY_DIGITS decimal digits and nothing else.
int IsQuantityText(const CByteString& quantity);

// The header for quantity (IsQuantityText, else 0 and out emptied) at time: the quantity
// right-aligned in its column, zeros before it ("25" as "000025"). Each time part keeps
// its low digits (a year 12024 as "2024"), so the header is always TD_HEADER_LENGTH long.
// Returns that length.
uint32_t BuildRowHeader(const CByteString& quantity, const STerminalTime& time, CByteString& out);
