// CDatabaseFile's answer to a file at the path that the collector did not write there: a
// replacement, or the file rewritten in place. What is there is kept, and gets the day's
// rows that the connection can still read; a file that is no sound database is kept aside
// and the connection's rows take its place.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "collector/core/store/database_file.h"
#include "collector/core/store/database_sql.h"
#include "collector/core/store/day_table.h"
#include "collector/core/store/port/odbc_host_port.h"
#include "foundation/process.h"

namespace {

constexpr const char* kFresh = "tarvex_fresh";

// "<path>.damaged-yyyymmdd-hhmmss" for now.
CByteString DamagedName(const CByteString& path) {
    CByteString name(path);
    std::tm local{};
    char stamp[32] = "unknown";
    if (LocalTimeOf(std::time(nullptr), local)) {
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    }
    name.AppendText(".damaged-");
    name.AppendText(stamp);
    return name;
}

// "m.item1 IS f.item1 AND ...": the items of a row of main equal those of fresh.
std::string SameItems() {
    std::string test;
    for (uint32_t c = 0; c < DT_COLUMN_COUNT; ++c) {
        const std::string name = DT_COLUMNS[c].name;
        test += (c > 0 ? " AND m." : "m.") + name + " IS f." + name;
    }
    return test;
}

// The day's rows of main (the connection's own file) that fresh (attached) lacks go into
// fresh, in one transaction. When fresh's rows are the first of main's, row for row (an
// older copy of the same day, or the same file brought up to an earlier state), only main's
// later rows go in; otherwise every row of main's is added after fresh's own. 1 when done.
int AddMissingRows(CDatabase& database, const CByteString& table, SDayColumns columns,
                   CByteString& failure) {
    const std::string name = table.Text();
    const std::string fresh = std::string(kFresh) + "." + name;
    const std::string list = DayColumnList(columns);
    std::vector<std::string> counts;
    if (!QueryRow(database,
                  "SELECT (SELECT count(*) FROM " + fresh + "), (SELECT count(*) FROM " + fresh +
                      " f JOIN main." + name + " m ON m.rowid = f.rowid WHERE " + SameItems() +
                      "), (SELECT coalesce(max(rowid), 0) FROM " + fresh + ")",
                  3, counts, failure)) {
        return 0;
    }
    const int prefix = counts[0] == counts[1];
    const std::string insert =
        "INSERT INTO " + fresh + " (" + list + ") SELECT " + list + " FROM main." + name +
        (prefix ? " WHERE rowid > " + counts[2] : std::string()) + " ORDER BY rowid";
    CByteString ignored;
    if (!RunSql(database, "BEGIN", failure)) {
        return 0;
    }
    if (!RunSql(database, insert, failure) || !RunSql(database, "COMMIT", failure)) {
        RunSql(database, "ROLLBACK", ignored);
        return 0;
    }
    return 1;
}

}  // namespace

int CDatabaseFile::CheckSound(CDatabase& database, const CByteString& tableName,
                              CByteString& failure) {
    std::vector<std::string> row;
    std::string check = "PRAGMA quick_check";
    if (IsDayTableName(tableName.Text())) {
        if (QueryRow(database,
                     "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = " +
                         SqlText(tableName.Text()),
                     1, row, failure) &&
            row[0] != "0") {
            check += "(" + std::string(tableName.Text()) + ")";
        }
    }
    if (!QueryRow(database, check, 1, row, failure)) {
        return 0;
    }
    if (row[0] != "ok") {
        failure.Clear();
        failure.AppendText(row[0].c_str());
        return 0;
    }
    return 1;
}

int CDatabaseFile::KeepForeign(CDatabase& database, const char* tableName, SDayColumns columns,
                               int& rowsCarried, CByteString& failure) {
    SFileState settled;
    if (!WaitUntilSettled(settled)) {
        failure.AppendText("the database file ");
        failure.AppendString(path_);
        failure.AppendText(
            " is being changed by another program; rows wait until it is left alone");
        return 0;
    }
    // A copy of what is there: the connection's end may still write its own log into the
    // file it opened, which a rewrite in place left at the path.
    CByteString copy(path_);
    copy.AppendText(".keeping");
    if (!CopyFileContent(path_, copy)) {
        failure.AppendText("the database file that was put in place could not be copied");
        return 0;
    }
    const CByteString table(tableName);
    CByteString why;
    const std::string hostCopy = port::DriverPath(copy.Text());
    int sound =
        !hostCopy.empty() &&
        RunSql(database, "ATTACH DATABASE " + SqlText(hostCopy.c_str()) + " AS " + kFresh, why);
    if (sound) {
        std::vector<std::string> row;
        sound = QueryRow(database, std::string("PRAGMA ") + kFresh + ".quick_check", 1, row, why) &&
                row[0] == "ok";
        if (!sound && row[0].size() > 0) {
            why.Clear();
            why.AppendText(row[0].c_str());
        }
    }
    if (!sound) {
        CByteString ignored;
        RunSql(database, std::string("DETACH DATABASE ") + kFresh, ignored);
        const CByteString aside = DamagedName(path_);
        RenameDiskFile(copy, aside);
        CByteString line;
        line.AppendText("the database file was overwritten with what is no sound database (");
        line.AppendString(why);
        line.AppendText("); it is kept as ");
        line.AppendString(aside);
        ReportLine(line.Text());
        if (WriteBack(database, "the collector's rows take its place", tableName, columns,
                      failure)) {
            return 1;
        }
        // The connection cannot read its own rows either: the day begins again, empty.
        failure.Clear();
        if (!ReopenOver(database, CByteString(), tableName, columns, failure)) {
            return 0;
        }
        ReportLine("the rows stored before could not be read back; the day's table begins anew");
        rowsCarried = 0;
        return 1;
    }
    // The day's table as the start makes it, then the day's rows the connection can read.
    CByteString create;
    MakeTableDefinition(CByteString((std::string(kFresh) + "." + tableName).c_str()), create,
                        columns);
    CByteString ignored;
    const std::string exists =
        std::string("SELECT count(*) FROM ") + kFresh +
        ".sqlite_master WHERE type = 'table' AND name = " + SqlText(tableName);
    std::vector<std::string> row;
    if (QueryRow(database, exists, 1, row, ignored) && row[0] == "0") {
        RunSql(database, create.Text(), ignored);
    }
    // Each optional column the connection's table has that the kept file's lacks is added
    // to it, so the rows go in whole.
    const SDayColumns own = DayTableColumns(database, table);
    CByteString freshTable((std::string(kFresh) + "." + tableName).c_str());
    for (uint32_t c = DT_COLUMN_COUNT; c < DT_MAX_COLUMN_COUNT; ++c) {
        const std::string probe = std::string("SELECT ") + DT_COLUMNS[c].name + " FROM " +
                                  freshTable.Text() + " WHERE 1=0";
        if (own.Has(c) && !RunSql(database, probe, ignored)) {
            CByteString add;
            MakeColumnAddition(freshTable, c, add);
            RunSql(database, add.Text(), ignored);
        }
    }
    const int added = AddMissingRows(database, table, own, why);
    RunSql(database, std::string("DETACH DATABASE ") + kFresh, ignored);
    FlushFile(copy);
    if (!ReopenOver(database, copy, tableName, columns, failure)) {
        DeleteDiskFile(copy);
        return 0;
    }
    rowsCarried = added;
    if (added) {
        ReportLine(
            "another database file was put in place, or the file was rewritten; it is kept, "
            "and the day's rows it lacked were added to it");
    } else {
        CByteString line;
        line.AppendText(
            "another database file was put in place, or the file was rewritten; it is kept, but "
            "the day's rows stored before could not be read back into it (");
        line.AppendString(why);
        line.AppendText(")");
        ReportLine(line.Text());
    }
    return 1;
}
