// The rows of the operator dialogue's state table as sequences of events, with the screen,
// the held barcode and the bytes the collector receives after them. Shared by the test of
// the dialogue itself and the test of the window, which plays the same rows with keys.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "fake_collector.h"
#include "terminal/core/operator_dialogue.h"
#include "terminal/core/row_header.h"

namespace dialogue_cases {

// The screen texts as the operator reads them, written here independently of the bytes
// the program stores.
inline const std::string kStars = "**************************\r\n";
inline const std::string kIdle =
    kStars + "ВВОД: создать операцию\r\nОТМЕНА: выход из программы\r\n" + kStars;
inline const std::string kOpen = kStars + "ВВОД: сброс\r\nОТМЕНА: закрыть операцию\r\n" + kStars;
inline const std::string kQuantity =
    kStars + "ВВОД: ввод количества\r\nОТМЕНА: отмена количества\r\n" + kStars;
inline const std::string kPrompt = "ПРОЧИТАЙТЕ ШТРИХКОД\r\n";
inline const std::string kDone = kStars + "ЗАПРОС ОБРАБОТАН\r\n";
inline const std::string kRejected = kStars + "ЗАПРОС ОТКЛОНЕН\r\n";
inline const std::string kQuantityMissing = "ВВЕДИТЕ КОЛИЧЕСТВО\r\n";

// EV_TYPE: the operator replaces the entry box's text with text (empty: erases it).
enum EvKind { EV_ENTER, EV_CANCEL, EV_SCAN, EV_TYPE };
struct Event {
    EvKind kind;
    const char* barcode = nullptr;  // the scan, or the typed text
};
inline const Event E{EV_ENTER};
inline const Event C{EV_CANCEL};
inline Event S(const char* barcode) {
    return Event{EV_SCAN, barcode};
}
inline Event T(const char* text) {
    return Event{EV_TYPE, text};
}

// The time every row-header case is dated with: 2024-03-03 14:03:27.
inline const STerminalTime kScanTime{2024, 3, 3, 14, 3, 27};
class CFixedClock : public ITerminalClock {
  public:
    int LocalNow(STerminalTime& now) override {
        now = kScanTime;
        return 1;
    }
};

struct DialogueCase {
    const char* name;
    bool listening;  // false: nobody listens on the terminal's port
    FcAnswer answer;
    std::vector<Event> events;
    TdState state;
    std::string held;    // the barcode held afterwards
    std::string screen;  // "{addr}" stands for the address text
    std::string sent;    // every byte the collector received
    int ended;           // the last CANCEL's result (0 when there was none)
    int connections;     // -1: not checked
    int rowHeader = 0;   // 1: the terminal runs with ROW_HEADER=1 and the clock at kScanTime
    const char* entry = nullptr;  // the entry box's text afterwards; null: "1" while a
                                  // barcode is held, else the scan prompt
};

inline const char* const kCode = "4601234567890";
inline const std::string kLine = "46012345678907\r\n";
// The row header at kScanTime for a quantity: hhmm, the quantity in six digits, yyyy, mmdd,
// the layout's mark, ss, four zeros.
inline std::string Header(const std::string& quantity) {
    return "1403" + std::string(6 - quantity.size(), '0') + quantity + "20240303QDT1270000";
}

inline std::vector<DialogueCase> Cases() {
    return {
        {"IdleEnterWithCollectorOpensTheOperation",
         true,
         FC_ANSWER_OK,
         {E},
         TD_OPERATION_OPEN,
         "",
         kOpen + "NET OK - {addr}",
         "",
         0,
         1},
        {"IdleEnterWithNobodyListeningStaysIdle",
         false,
         FC_ANSWER_OK,
         {E},
         TD_IDLE,
         "",
         kIdle + "NET ERR - {addr}",
         "",
         0,
         -1},
        {"IdleCancelEndsTheProgram", true, FC_ANSWER_OK, {C}, TD_IDLE, "", kIdle, "", 1, 0},
        {"IdleScanIsShownAndHeld",
         true,
         FC_ANSWER_OK,
         {S(kCode)},
         TD_IDLE,
         kCode,
         kIdle + "SH:" + kCode,
         "",
         0,
         0},
        {"IdleScanIsDroppedByTheConnect",
         true,
         FC_ANSWER_OK,
         {S(kCode), E},
         TD_OPERATION_OPEN,
         "",
         kOpen + "NET OK - {addr}",
         "",
         0,
         1},
        {"OpenEnterAsksForAScanAndSendsNothing",
         true,
         FC_ANSWER_OK,
         {E, E},
         TD_OPERATION_OPEN,
         "",
         kOpen + kPrompt,
         "",
         0,
         1},
        {"OpenCancelClosesTheOperation", true, FC_ANSWER_OK, {E, C}, TD_IDLE, "", kIdle, "", 0, 1},
        {"OpenScanEntersQuantity",
         true,
         FC_ANSWER_OK,
         {E, S(kCode)},
         TD_QUANTITY_ENTRY,
         kCode,
         kQuantity + "SH:" + kCode,
         "",
         0,
         1},
        {"QuantityEnterAnsweredSendsBarcodeAndDevice",
         true,
         FC_ANSWER_OK,
         {E, S(kCode), E},
         TD_OPERATION_OPEN,
         "",
         kOpen + kPrompt + kDone,
         kLine,
         0,
         1},
        {"QuantityEnterAnsweredWithOneByteCounts",
         true,
         FC_ANSWER_ONE_BYTE,
         {E, S(kCode), E},
         TD_OPERATION_OPEN,
         "",
         kOpen + kPrompt + kDone,
         kLine,
         0,
         1},
        {"QuantityEnterUnansweredIsRejected",
         true,
         FC_ANSWER_NOTHING,
         {E, S(kCode), E},
         TD_IDLE,
         "",
         kIdle + kPrompt + kRejected,
         kLine,
         0,
         1},
        {"QuantityEnterHungUpIsRejected",
         true,
         FC_HANG_UP,
         {E, S(kCode), E},
         TD_IDLE,
         "",
         kIdle + kPrompt + kRejected,
         kLine,
         0,
         1},
        {"QuantityCancelDropsTheBarcodeAndKeepsTheOperation",
         true,
         FC_ANSWER_OK,
         {E, S(kCode), C},
         TD_OPERATION_OPEN,
         "",
         kOpen + kPrompt,
         "",
         0,
         1},
        {"QuantityScanReplacesTheHeldBarcode",
         true,
         FC_ANSWER_OK,
         {E, S("111"), S("222")},
         TD_QUANTITY_ENTRY,
         "222",
         kQuantity + "SH:222",
         "",
         0,
         1},
        {"TwoScansBeforeEnterSendOnlyTheSecond",
         true,
         FC_ANSWER_OK,
         {E, S("111"), S("222"), E},
         TD_OPERATION_OPEN,
         "",
         kOpen + kPrompt + kDone,
         "2227\r\n",
         0,
         1},
        {"CancelThreeTimesEndsTheProgram",
         true,
         FC_ANSWER_OK,
         {E, S(kCode), C, C, C},
         TD_IDLE,
         "",
         kIdle,
         "",
         1,
         1},
        {"RequestsOfOneOperationShareOneConnection",
         true,
         FC_ANSWER_OK,
         {E, S("111"), E, S("222"), E},
         TD_OPERATION_OPEN,
         "",
         kOpen + kPrompt + kDone,
         "1117\r\n2227\r\n",
         0,
         1},
        {"HeaderSendsTheTypedQuantityTimeAndDateBeforeBarcodeAndDevice",
         true,
         FC_ANSWER_OK,
         {E, S(kCode), T("25"), E},
         TD_OPERATION_OPEN,
         "",
         kOpen + kPrompt + kDone,
         Header("25") + kLine,
         0,
         1,
         1},
        {"HeaderSendsTheOfferedQuantity",
         true,
         FC_ANSWER_OK,
         {E, S(kCode), E},
         TD_OPERATION_OPEN,
         "",
         kOpen + kPrompt + kDone,
         Header("1") + kLine,
         0,
         1,
         1},
        {"HeaderQuantityOfSixDigitsFillsItsColumn",
         true,
         FC_ANSWER_OK,
         {E, S(kCode), T("009999"), E, S("111"), T("999999"), E},
         TD_OPERATION_OPEN,
         "",
         kOpen + kPrompt + kDone,
         Header("009999") + kLine + Header("999999") + "1117\r\n",
         0,
         1,
         1},
        {"HeaderLeavesTheScannersLineEndOut",
         true,
         FC_ANSWER_OK,
         {E, S("4601234567890\r\n"), T("3"), E},
         TD_OPERATION_OPEN,
         "",
         kOpen + kPrompt + kDone,
         Header("3") + kLine,
         0,
         1,
         1},
        {"HeaderEmptyQuantityIsRefusedAndNothingIsSent",
         true,
         FC_ANSWER_OK,
         {E, S(kCode), T(""), E},
         TD_QUANTITY_ENTRY,
         kCode,
         kQuantity + "SH:" + kCode + "\r\n" + kQuantityMissing,
         "",
         0,
         1,
         1,
         ""},
        {"HeaderQuantityTypedAfterTheRefusalIsSent",
         true,
         FC_ANSWER_OK,
         {E, S(kCode), T(""), E, T("7"), E},
         TD_OPERATION_OPEN,
         "",
         kOpen + kPrompt + kDone,
         Header("7") + kLine,
         0,
         1,
         1},
        {"HeaderRefusalKeepsCancelDroppingTheBarcode",
         true,
         FC_ANSWER_OK,
         {E, S(kCode), T(""), E, C},
         TD_OPERATION_OPEN,
         "",
         kOpen + kPrompt,
         "",
         0,
         1,
         1},
        {"WithoutHeaderTheTypedQuantityIsNotSent",
         true,
         FC_ANSWER_OK,
         {E, S(kCode), T("25"), E, S("111"), T(""), E},
         TD_OPERATION_OPEN,
         "",
         kOpen + kPrompt + kDone,
         kLine + "1117\r\n",
         0,
         1},
        {"RejectedOperationReconnectsOnEnter",
         true,
         FC_ANSWER_NOTHING,
         {E, S(kCode), E, E},
         TD_OPERATION_OPEN,
         "",
         kOpen + "NET OK - {addr}",
         kLine,
         0,
         2},
    };
}

inline void PrintTo(const DialogueCase& c, std::ostream* out) {
    *out << c.name;
}

// The case's screen with "{addr}" replaced by the address text for port.
inline std::string ExpectedScreen(const DialogueCase& c, uint16_t port) {
    std::string screen = c.screen;
    if (const size_t at = screen.find("{addr}"); at != std::string::npos) {
        screen.replace(at, 6, "127.0.0.1:" + std::to_string(port));
    }
    return screen;
}

}  // namespace dialogue_cases
