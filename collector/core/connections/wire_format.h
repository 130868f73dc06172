// The constants of the one exchange between a terminal and the collector: a request line
// (record bytes, device number, CR LF) answered by the two bytes "OK", and the fixed
// positions at which a record is cut into the eight items of a row. docs/wire-format.md
// describes the exchange; these are its numbers. Constants only; any thread.
#pragma once

#include <cstdint>

// One receive of at most this many bytes is one request; nothing looks for line ends.
constexpr uint32_t WF_MAX_REQUEST = 1024;
// The terminal waits this long after its send for the answer, then shows the request as
// rejected and its operator scans again.
constexpr uint32_t WF_TERMINAL_WAIT_MS = 1000;
// A row is committed within this long of its request's first bytes, or withdrawn: the
// rest of the terminal's wait is left for the answer's way back and the connection
// worker's wake-up (a slow link's round trip and a loaded collector's scheduling).
constexpr uint32_t WF_ANSWER_MARGIN_MS = 150;
constexpr uint32_t WF_ANSWER_BY_MS = WF_TERMINAL_WAIT_MS - WF_ANSWER_MARGIN_MS;
// A receive whose bytes do not end in CR LF waits up to this long (from that receive) for
// the rest of the request, up to WF_MAX_REQUEST bytes, before it counts as a request.
// The terminal's wait less what the commit and the answer's way back need: 150 ms to
// commit before WF_ANSWER_BY_MS, then WF_ANSWER_MARGIN_MS for the way back. Within it
// fits a lost segment sent again at the smallest retransmission time (200 ms, Linux's)
// and, that one lost too, once more after twice that: 600 ms after the first piece.
constexpr uint32_t WF_SPLIT_WAIT_MS = 700;
static_assert(WF_SPLIT_WAIT_MS < WF_ANSWER_BY_MS, "a split request must leave time to commit");
// The last bytes of every request, taken to be CR LF and dropped whatever they are.
constexpr uint32_t WF_LINE_END_LENGTH = 2;
constexpr const char* WF_LINE_END = "\r\n";
// The collector's only answer: exactly these two bytes, no line end.
constexpr const char* WF_REPLY = "OK";
constexpr uint32_t WF_REPLY_LENGTH = 2;
// A record text shorter than this many bytes gets WF_PAD_LENGTH '0' bytes in front of it.
constexpr uint32_t WF_SHORT_RECORD = 29;
constexpr uint32_t WF_PAD_LENGTH = 28;
constexpr char WF_PAD_BYTE = '0';
// item1 is characters 0-1, this byte, then characters 2-3.
constexpr char WF_ITEM1_SEPARATOR = ':';

constexpr uint32_t WF_ITEM_COUNT = 8;
// Where each item starts in the (padded) record text and how many bytes it takes; item8
// runs from its start to the end of the record text.
constexpr uint32_t WF_ITEM_START[WF_ITEM_COUNT] = {0, 4, 10, 14, 18, 22, 24, 28};
constexpr uint32_t WF_ITEM_LENGTH[WF_ITEM_COUNT - 1] = {4, 6, 4, 4, 4, 2, 4};
// The longest item8 a request can give: WF_MAX_REQUEST less the line end and item1-7.
constexpr uint32_t WF_MAX_ITEM8 = WF_MAX_REQUEST - WF_LINE_END_LENGTH - WF_ITEM_START[7];
// The longest item in bytes before conversion (item1 holds its separator).
constexpr uint32_t WF_MAX_ITEM_BYTES[WF_ITEM_COUNT] = {5, 6, 4, 4, 4, 2, 4, WF_MAX_ITEM8};
