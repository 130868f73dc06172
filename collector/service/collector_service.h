// CCollectorService: the collector without a window, for servers. Run is the whole life
// of the program on its main thread: settings, the day store, listening at once, the
// workbook refreshed in the background at its pace, each row in the table of the day it
// arrived (the next day's table made by its first row), a status line once a minute when
// it changed, and a clean end on SIGTERM or SIGINT that does not wait for the day's size.
// The core's record exchange stores into the day row store, on the connection workers; the
// workbook is written on its own worker. No Qt here.
#pragma once

#include <cstdint>
#include <ctime>

#include "collector/core/collector_core.h"
#include "collector/core/stop_watchdog.h"
#include "collector/core/store/day_store.h"
#include "collector/core/workbook/day_workbook.h"
#include "collector/core/workbook/workbook.h"
#include "collector/service/day_row_store.h"
#include "collector/service/service_clock.h"
#include "foundation/signal_wait.h"
#ifdef TARVEX_HAS_DAY_PAGE
#include "collector/web/day_page.h"
#endif

class CCollectorService : public CCollectorCore {
  public:
    // Exit codes of the program (systemd restarts it on any but SV_EXIT_DONE, unless the
    // stop was systemd's own).
    static constexpr int SV_EXIT_DONE = 0;        // stopped by a signal, everything closed
    static constexpr int SV_EXIT_NO_STORE = 1;    // the day store could not be opened
    static constexpr int SV_EXIT_NO_WRITER = 2;   // rows could not be stored at all
    static constexpr int SV_EXIT_BAD_PORT = 3;    // SERVER_PORT is no port or cannot be listened on
    static constexpr int SV_EXIT_NO_SIGNALS = 4;  // the stop signals cannot be waited for
    static constexpr int SV_EXIT_NO_SETTINGS = 5;  // the settings file cannot be read
    static constexpr int SV_EXIT_DAMAGED_STORE = 7;  // the database file is not sound
    // The stop did not end within WD_STOP_SECONDS (the database did not answer): cut short
    // with one line naming the step; every row answered "OK" was committed before.
    static constexpr int SV_EXIT_STOP_TIMED_OUT = WD_EXIT_STOP_TIMED_OUT;
    // The longest wait between two looks at the clock, the listener and the workbook's pace.
    static constexpr int SV_TICK_MS = 1000;
    // The status line (terminals, rows today, last row) is written this often (by the
    // service's clock) when any of its facts changed since the last one written.
    static constexpr int SV_STATUS_SECONDS = 60;
    // A day's table that lacks an optional column its settings ask for (ROW_TIME,
    // COLLECTOR_NAME) while another program holds the database is waited for this long at
    // start, trying again every SV_COLUMN_RETRY_MS; then the service listens without the
    // column and adds it once the database is free.
    static constexpr int SV_COLUMN_WAIT_SECONDS = 10;
    static constexpr int SV_COLUMN_RETRY_MS = 250;

    // clock not owned. The rows of every connection go to the day row store.
    explicit CCollectorService(CServiceClock& clock);
    ~CCollectorService() override;  // StopListening, then the row store stops

    // The whole run: 1. settings "Tarvex_Data" (SERVER_PORT 5050 added when missing, the
    // file saved; a file that may be read but not written is read and not saved; DB_DRIVER,
    // DB_ATTRIBUTES, ROW_TIME, DB_TABLE_OWNER, COLLECTOR_NAME and the day page's PAGE_PORT, PAGE_ADDRESS and PAGE_ALLOW read
    // when present), 2. the day store for the clock's date,
    // 3. listening on SERVER_PORT on
    // every interface (and the day page on PAGE_PORT), then waiting for a stop signal while looking once a second at the
    // date, the listener and whether the workbook's refresh is due. At the end: listening
    // stopped (every connection ended), the writer stopped, so every row is stored; a
    // refresh under way abandoned; the workbook written when rows were added since its last
    // write (given up after WB_FINAL_WRITE_SECONDS, the last complete workbook staying);
    // the store closed; all of that bounded by WD_STOP_SECONDS, after which the process
    // ends at once with SV_EXIT_STOP_TIMED_OUT. Returns an SV_EXIT_ code; every step and
    // failure is one line in the log. listening, when given, is called once on this
    // thread as soon as the port is listened on (a service manager is told the service runs).
    int Run(CSignalWait& signals, void (*listening)() = nullptr);

  private:
    // Sets port_ and the store's settings; SV_EXIT_DONE, or the code to end with.
    int ReadSettings(SDayStoreConfig& config);
    void Tick();
    // Has the row store make date's table (a row of that day may have made it already);
    // a failure is one line, once for the same reason.
    void StartDay(int32_t date);
    // Follows the row store's day: a new day restarts the count, is said in one line and
    // gets its workbook; the finished day's workbook is written then, and once more when
    // rows of that day came after it and before its writer ended.
    void FollowDay();
    // Adds awaited optional columns once the database is free, saying so.
    void FollowColumn();
    // At start, while theTableAwaitsColumns: says so, then tries again for up to
    // SV_COLUMN_WAIT_SECONDS. 0 when a stop signal came meanwhile (said in one line).
    int WaitForColumn(CSignalWait& signals);
    // The last write of the bound day's workbook on the main thread, once its rows are all
    // stored: a refresh under way is abandoned first. 1 when written or current.
    int WriteLastWorkbook();
    int ListenOnPort();
    // The day page, when PAGE_PORT asks for it (a page that cannot start is one line, and
    // the service serves terminals all the same).
    void StartPage();
    void Shutdown();
    void WriteStatusWhenDue();

    CServiceClock& clock_;
    CDayRowStore rows_;
    CDayWorkbook workbook_;  // the writer's while it writes, otherwise the main thread's
    CWorkbookWorker workbookWriter_{workbook_};  // declared after it: stops first
    CByteString folder_;                         // the executable's folder; main thread only
    int32_t port_ = 0;                           // main thread only
    int32_t date_ = 0;            // the newest day the row store writes; main thread only
    int32_t finishedDate_ = 0;    // the day before, while its writer is kept; main thread only
    uint64_t finishedRows_ = 0;   // its rows when its workbook was written; main thread only
    int listening_ = 0;           // what the last tick saw; main thread only
    std::time_t nextStatus_ = 0;  // main thread only
    SCollectorFacts lastStatus_;  // the facts of the last status line; main thread only
    CByteString lastDayFailure_;  // the new day's table and why it was last not made; main
                                  // thread only
    CByteString columnReported_;  // the table whose awaited column was said; main thread only
#ifdef TARVEX_HAS_DAY_PAGE
    SPageSettings pageSettings_;  // main thread only
    CCorePageSource pageSource_{*this, [this] { return rows_.TableName(); }};
    CDayPage page_;  // declared last: stops first
#endif
};
