#include "collector/service/collector_service.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "collector/core/collector_settings.h"
#include "collector/core/stop_watchdog.h"
#include "collector/core/store/data_source.h"
#include "collector/core/store/day_store.h"
#include "collector/core/store/day_table.h"
#include "foundation/log_line.h"
#include "foundation/module_path.h"
#include "foundation/settings.h"
#include "foundation/settings_file.h"

namespace {

void Report(const char* format, const char* a = "", const char* b = "") {
    const int length = std::snprintf(nullptr, 0, format, a, b);
    if (length < 0) {
        return;
    }
    std::vector<char> text(static_cast<size_t>(length) + 1);
    std::snprintf(text.data(), text.size(), format, a, b);
    WriteLogFormat("Tarvex collector-service: %s\n", text.data());
}

// "the received_at column", "the received_at and collector columns": the optional columns
// of columns as a line names them.
std::string ColumnsPhrase(SDayColumns columns) {
    const int several = columns.Count() > DT_COLUMN_COUNT + 1;
    return "the " + DayColumnNames(columns) + (several ? " columns" : " column");
}
// What a line says of them after naming them: "it" or "them".
const char* ColumnsPronoun(SDayColumns columns) {
    return columns.Count() > DT_COLUMN_COUNT + 1 ? "them" : "it";
}

}  // namespace

CCollectorService::CCollectorService(CServiceClock& clock) : clock_(clock) {
    SetRowStore(&rows_);
}

CCollectorService::~CCollectorService() {
    StopListening();
    rows_.Stop();
    workbook_.Abandon();
    workbookWriter_.Stop();
}

int CCollectorService::ReadSettings(SDayStoreConfig& config) {
    CByteString file(folder_);
    CModulePath::AppendName(file, SF_FOLDER);
    CModulePath::AppendName(file, SF_SECTION SF_EXTENSION);
    // As the window does at every start: the default is added and the file saved. A file
    // this user may read but not write (the installation's own, say) is read all the same.
    // A file that another program holds is waited for a few seconds (one line says so);
    // still held, it is not tried again for reading, which would wait as long again.
    CSettingsStore store;
    CSectionWaitLine waiting("Tarvex collector-service");
    int error = 0;  // the FE_ code of a failed open
    if (OpenSection(SF_SECTION, store, &waiting, &error)) {
        AddCollectorDefaults(store);
        if (!store.Save()) {
            Report("the settings file %s could not be saved; going on", file.Text());
        }
    } else if (!SectionWasHeld(error) &&
               OpenSectionForReading(SF_SECTION, store, &waiting, &error)) {
        AddCollectorDefaults(store);
        Report(
            "the settings file %s can be read but not written; going on without saving "
            "its defaults",
            file.Text());
    } else {
        Report("the settings file %s %s; not starting", file.Text(), SectionFailureText(error));
        return SV_EXIT_NO_SETTINGS;
    }
    // The window listens on whatever it is given; a service that nobody watches must not
    // end up on a random or wrong port, so it refuses instead.
    SPortSetting port;
    CByteString failure;
    if (!ReadPortSetting(store, port, failure)) {
        Report("%s in %s; not starting", failure.Text(), file.Text());
        return SV_EXIT_BAD_PORT;
    }
    port_ = port.port;
    ReadDayStoreSettings(store, config);
#ifdef TARVEX_HAS_DAY_PAGE
    if (!ReadPageSettings(store, pageSettings_, failure)) {
        Report("%s in %s; the day page is not served", failure.Text(), file.Text());
    }
#endif
    return SV_EXIT_DONE;
}

int CCollectorService::Run(CSignalWait& signals, void (*listening)()) {
    if (!signals.IsValid()) {
        Report("SIGTERM and SIGINT cannot be waited for; not starting");
        return SV_EXIT_NO_SIGNALS;
    }
    folder_ = CModulePath().GetFolder();
    RaiseOpenFileLimit();

    SDayStoreConfig config;
    config.folder = folder_;
    const int settings = ReadSettings(config);
    if (settings != SV_EXIT_DONE) {
        return settings;
    }

    date_ = clock_.LocalDate();
    SetClockOffset(clock_.Offset());
    config.date = date_;
    config.columnLater = 1;  // said here, and added once the database is free
    if (!OpenDayStore(config)) {
        Report("the day store could not be opened; not starting");
        return DayStoreDamage().Length() > 0 ? SV_EXIT_DAMAGED_STORE : SV_EXIT_NO_STORE;
    }
    if (date_ == 0) {
        date_ = LocalDateNow();
    }
    if (theTableAwaitsColumns.HasOptional() && !WaitForColumn(signals)) {
        CloseDayStore();
        return SV_EXIT_DONE;
    }
    SDayRowStoreConfig rows;
    rows.database = &theDatabase;
    rows.date = date_;
    rows.columns = theTableColumns;
    rows.awaits = theTableAwaitsColumns;
    rows.wanted = config.Wanted();
    rows.collector = theCollectorName;
    rows.file = DayStoreFile();
    if (!rows_.Start(rows)) {
        Report("the row writer could not be started; not starting");
        CloseDayStore();
        return SV_EXIT_NO_WRITER;
    }
    workbook_.BindToDay(folder_, theTableName);
    if (!ListenOnPort()) {
        Shutdown();
        return SV_EXIT_BAD_PORT;
    }
    listening_ = 1;
    {
        char text[16];
        std::snprintf(text, sizeof text, "%d", port_);
        Report("listening on port %s; rows go to %s", text, theTableName.Text());
    }
    StartPage();
    if (listening != nullptr)
        listening();
    lastStatus_ = Facts();
    nextStatus_ = clock_.Now() + SV_STATUS_SECONDS;

    int exitCode = SV_EXIT_DONE;
    for (;;) {
        const int signal = signals.Wait(SV_TICK_MS);
        if (signal > 0) {
            Report("%s received; stopping", CSignalWait::NameOf(signal));
            break;
        }
        if (signal < 0) {
            Report("waiting for the stop signals failed; stopping");
            exitCode = SV_EXIT_NO_SIGNALS;
            break;
        }
        Tick();
    }
    Shutdown();
    return exitCode;
}

int CCollectorService::ListenOnPort() {
    SetListenerSink(this);  // every end of listening clears it
    if (!Listen(static_cast<unsigned short>(port_), nullptr)) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", port_);
        Report("port %s cannot be listened on (in use, or not allowed)", text);
        return 0;
    }
    return 1;
}

void CCollectorService::StartPage() {
#ifdef TARVEX_HAS_DAY_PAGE
    SPageConfig config;
    config.settings = pageSettings_;
    MakeDataFolder(folder_, config.dataFolder);
    config.dataSource = DS_NAME;
    config.logPrefix = "Tarvex collector-service";
    page_.Start(config, pageSource_);
#endif
}

int CCollectorService::WriteLastWorkbook() {
    workbook_.Abandon();     // a refresh under way may lack the last rows: redone here
    workbookWriter_.Stop();  // from here the workbook is this thread's
    return workbook_.WriteIfChanged(std::chrono::steady_clock::now() +
                                    std::chrono::seconds(WB_FINAL_WRITE_SECONDS));
}

int CCollectorService::WaitForColumn(CSignalWait& signals) {
    char seconds[16];
    std::snprintf(seconds, sizeof seconds, "%d", SV_COLUMN_WAIT_SECONDS);
    const SDayColumns asked = theTableAwaitsColumns;
    const std::string awaited = ColumnsPhrase(asked);
    const std::string them = ColumnsPronoun(asked);
    const int several = them != "it";
    const std::string waiting = "the day's table %s is to get " + awaited +
                                ", but another program holds the database; waiting up to %s s "
                                "for " + them + " before listening";
    Report(waiting.c_str(), theTableName.Text(), seconds);
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::seconds(SV_COLUMN_WAIT_SECONDS);
    // Each round waits a little and tries once (within the database's lock wait), so the
    // loop ends soon after end.
    while (std::chrono::steady_clock::now() < end) {
        const int signal = signals.Wait(SV_COLUMN_RETRY_MS);
        if (signal > 0) {
            Report("%s received; stopping", CSignalWait::NameOf(signal));
            return 0;
        }
        int held = 0;
        CByteString failure;
        const int added = AddDayColumns(theDatabase, theTableName, asked, held, failure);
        if (added || !held) {
            theTableColumns = DayTableColumns(theDatabase, theTableName);
            theTableAwaitsColumns = SDayColumns();
        }
        if (added) {
            Report((awaited + (several ? " were" : " was") + " added to %s").c_str(),
                   theTableName.Text());
            return 1;
        }
        if (!held) {
            Report((awaited + " could not be added: %s").c_str(), failure.Text());
            return 1;
        }
    }
    columnReported_ = theTableName;
    Report(("the database is still held by another program: listening without " + awaited +
            " of %s for now (rows go in without " + them + "); " +
            (several ? "they are" : "it is") + " added once the database is free")
               .c_str(),
           theTableName.Text());
    return 1;
}

void CCollectorService::StartDay(int32_t date) {
    CByteString failure;
    if (rows_.OpenDay(date, failure)) {
        lastDayFailure_.Clear();
        return;
    }
    // The next tick tries again; the same failure again adds no line.
    CByteString name;
    MakeDayTableName(date, name);
    CByteString seen(name);
    seen.AppendText(": ");
    seen.AppendString(failure);
    if (seen == lastDayFailure_) {
        return;
    }
    lastDayFailure_ = seen;
    Report(
        "the new day's table %s could not be started (%s); rows stay in the "
        "previous table, trying again every second",
        name.Text(), failure.Text());
}

void CCollectorService::FollowDay() {
    const int32_t newest = rows_.Date();
    if (newest != 0 && newest != date_) {
        const CByteString name = rows_.TableName();
        // The finished day's workbook with its rows so far (counted first, so a row that
        // comes meanwhile is counted as one to add); a row of that day still on its way
        // gets it written again when that day's writer ends.
        finishedDate_ = date_;
        finishedRows_ = rows_.RowsOfDay(date_);
        WriteLastWorkbook();
        date_ = newest;
        StartCountingDay();
        workbook_.BindToDay(folder_, name);
        Report("a new day: rows now go to %s", name.Text());
    }
    int32_t ended = 0;
    uint64_t rows = 0;
    if (rows_.RetireIdle(ended, rows) && ended == finishedDate_) {
        if (rows != finishedRows_) {
            CByteString name;
            MakeDayTableName(ended, name);
            CDayWorkbook finished;
            finished.BindToDay(folder_, name);
            finished.Write(std::chrono::steady_clock::now() +
                           std::chrono::seconds(WB_FINAL_WRITE_SECONDS));
            finished.Close();
        }
        finishedDate_ = 0;
    }
}

void CCollectorService::FollowColumn() {
    const SDayColumns awaited = rows_.AwaitedColumns();
    if (!awaited.HasOptional()) {
        return;
    }
    const std::string phrase = ColumnsPhrase(awaited);
    const CByteString name = rows_.TableName();
    if (!(name == columnReported_)) {
        columnReported_ = name;
        const std::string them = ColumnsPronoun(awaited);
        Report((phrase + " of %s cannot be added now: another program holds the database; "
                         "rows go in without " + them + " until added, tried every second")
                   .c_str(),
               name.Text());
    }
    CByteString failure;
    if (rows_.AddAwaitedColumn(failure)) {
        const std::string them = ColumnsPronoun(awaited);
        Report((phrase + (them != "it" ? " were" : " was") + " added to %s; rows fill " + them +
                " from now on")
                   .c_str(),
               name.Text());
    } else if (failure.Length() > 0) {
        Report((phrase + " could not be added: %s").c_str(), failure.Text());
    }
}

void CCollectorService::Tick() {
    const int32_t date = clock_.LocalDate();
    SetClockOffset(clock_.Offset());  // rows are timed by the service's clock
    // The first row of a new day makes its table; this makes it on a day without rows.
    if (date != 0 && date > rows_.Date()) {
        StartDay(date);
    }
    FollowDay();
    FollowColumn();
    if (!IsListening()) {
        if (listening_) {
            Report("listening ended by itself; trying again every second");
            listening_ = 0;
        }
        // Quietly: the failure has been reported once.
        SetListenerSink(this);
        if (Listen(static_cast<unsigned short>(port_), nullptr)) {
            Report("listening again");
            listening_ = 1;
        }
    }
    // The worker looks whether rows were added; a request while it writes waits for it,
    // and the pace then puts the next refresh off again.
    if (workbook_.RefreshDue()) {
        workbookWriter_.Request(CWorkbookWorker::WW_REFRESH);
    }
    WriteStatusWhenDue();
}

void CCollectorService::WriteStatusWhenDue() {
    const std::time_t now = clock_.Now();
    if (now < nextStatus_ - SV_STATUS_SECONDS) {
        nextStatus_ = now + SV_STATUS_SECONDS;  // the clock went back: a minute from now
    }
    if (now < nextStatus_) {
        return;
    }
    nextStatus_ = now + SV_STATUS_SECONDS;
    const SCollectorFacts facts = Facts();
    if (facts == lastStatus_) {
        return;  // a quiet minute adds no line
    }
    lastStatus_ = facts;
    CByteString line;
    FormatStatusLine(facts, line);
    Report("%s", line.Text());
}

void CCollectorService::Shutdown() {
    // Each step below may wait for the database; together they are bounded.
    CStopWatchdog watchdog("collector-service");
#ifdef TARVEX_HAS_DAY_PAGE
    // First, and within its own bound: no reader of the page holds the stop.
    page_.Stop();
#endif
    // Every connection ends (each after its exchange in progress) before the writer stops.
    StopListening();
    const uint64_t rows = rows_.RowsStored();
    watchdog.Enter(CStopWatchdog::WD_STEP_WRITER);
    rows_.Stop();
    watchdog.Enter(CStopWatchdog::WD_STEP_WORKBOOK);
    const int written = WriteLastWorkbook();
    workbook_.Close();  // its own connection ends before the store closes
    watchdog.Enter(CStopWatchdog::WD_STEP_CLOSE);
    CloseDayStore();
    char text[32];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(rows));
    Report(
        "stopped: listening ended, every connection closed, %s rows stored in this run, "
        "workbook %s, database closed",
        text,
        workbook_.IsTooLarge() ? "NOT written (the day has more rows than a sheet holds)"
        : written              ? "written"
                               : "NOT written");
}
