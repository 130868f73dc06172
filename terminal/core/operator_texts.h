// The operator's screen texts, stored as the Windows-1251 bytes the screen shows (decode
// them with Cp1251ToUtf8 for display). Constants only: safe from any thread.
// "\r\n" is the line end of every screen line; the three banners open and close with a
// line of 26 asterisks, the widest line the screen is laid out for.
#pragma once

// The banner of each state: Idle, Operation open, Quantity entry.
// "ВВОД: создать операцию" / "ОТМЕНА: выход из программы"
constexpr const char* TD_IDLE_BANNER =
    "**************************\r\n"
    "\xC2\xC2\xCE\xC4: \xF1\xEE\xE7\xE4\xE0\xF2\xFC \xEE\xEF\xE5\xF0\xE0\xF6\xE8\xFE\r\n"
    "\xCE\xD2\xCC\xC5\xCD\xC0: \xE2\xFB\xF5\xEE\xE4 \xE8\xE7 "
    "\xEF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xFB\r\n"
    "**************************\r\n";
// "ВВОД: сброс" / "ОТМЕНА: закрыть операцию"
constexpr const char* TD_OPERATION_BANNER =
    "**************************\r\n"
    "\xC2\xC2\xCE\xC4: \xF1\xE1\xF0\xEE\xF1\r\n"
    "\xCE\xD2\xCC\xC5\xCD\xC0: \xE7\xE0\xEA\xF0\xFB\xF2\xFC "
    "\xEE\xEF\xE5\xF0\xE0\xF6\xE8\xFE\r\n"
    "**************************\r\n";
// "ВВОД: ввод количества" / "ОТМЕНА: отмена количества"
constexpr const char* TD_QUANTITY_BANNER =
    "**************************\r\n"
    "\xC2\xC2\xCE\xC4: \xE2\xE2\xEE\xE4 "
    "\xEA\xEE\xEB\xE8\xF7\xE5\xF1\xF2\xE2\xE0\r\n"
    "\xCE\xD2\xCC\xC5\xCD\xC0: \xEE\xF2\xEC\xE5\xED\xE0 "
    "\xEA\xEE\xEB\xE8\xF7\xE5\xF1\xF2\xE2\xE0\r\n"
    "**************************\r\n";

// "ПРОЧИТАЙТЕ ШТРИХКОД": the entry box's text while no barcode is held, and (with CR LF)
// the message line that asks for a scan.
constexpr const char* TD_SCAN_PROMPT =
    "\xCF\xD0\xCE\xD7\xC8\xD2\xC0\xC9\xD2\xC5 \xD8\xD2\xD0\xC8\xD5\xCA\xCE\xC4";
constexpr const char* TD_SCAN_PROMPT_LINE =
    "\xCF\xD0\xCE\xD7\xC8\xD2\xC0\xC9\xD2\xC5 \xD8\xD2\xD0\xC8\xD5\xCA\xCE\xC4\r\n";
// "ЗАПРОС ОБРАБОТАН": the collector answered the request.
constexpr const char* TD_REQUEST_DONE =
    "**************************\r\n"
    "\xC7\xC0\xCF\xD0\xCE\xD1 \xCE\xC1\xD0\xC0\xC1\xCE\xD2\xC0\xCD\r\n";
// "ЗАПРОС ОТКЛОНЕН": the request failed; the operation is closed.
constexpr const char* TD_REQUEST_REJECTED =
    "**************************\r\n"
    "\xC7\xC0\xCF\xD0\xCE\xD1 \xCE\xD2\xCA\xCB\xCE\xCD\xC5\xCD\r\n";

// "ВВЕДИТЕ КОЛИЧЕСТВО": ENTER with the row header on found no quantity (or more than
// its column holds); nothing was sent and the barcode is still held.
constexpr const char* TD_QUANTITY_MISSING_LINE =
    "\xC2\xC2\xC5\xC4\xC8\xD2\xC5 \xCA\xCE\xCB\xC8\xD7\xC5\xD1\xD2\xC2\xCE\r\n";

// Connect status lines, followed by the address text and no line end.
constexpr const char* TD_NET_OK = "NET OK - ";
constexpr const char* TD_NET_ERR = "NET ERR - ";
// Put before a barcode that has just arrived; no line end follows the barcode.
constexpr const char* TD_BARCODE_MARK = "SH:";
// The quantity the entry box offers while a barcode is held.
constexpr const char* TD_QUANTITY_DEFAULT = "1";
