#include "collector/core/store/day_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "collector/core/store/data_source.h"
#include "collector/core/store/database_sql.h"
#include "collector/core/store/plain_name.h"
#include "foundation/format.h"
#include "foundation/log_line.h"
#include "foundation/process.h"

namespace {

constexpr const char kPrefix[] = "TAB";
constexpr uint32_t kPrefixLength = sizeof kPrefix - 1;
constexpr uint32_t kDayDigits = 8;

int IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int Refuse(CByteString& failure, const char* reason) {
    failure.Clear();
    failure.AppendText(reason);
    return 0;
}

// The columns of wanted (places in DT_COLUMNS) that the table has: on
// PostgreSQL by its catalogue (the table found by the search path, as the statements find
// it), which spares the server's log an error for each table or column that is not there;
// elsewhere, or when the catalogue cannot say, each column that "SELECT <column> FROM
// <table> WHERE 1=0" runs for. REQUIRES: tableName is a plain name.
std::vector<uint32_t> FindColumns(CDatabase& database, const CByteString& tableName,
                                  const std::vector<uint32_t>& wanted) {
    std::vector<uint32_t> found;
    const std::string table(tableName.Text(), tableName.Length());
    if (database.DbmsName() == "PostgreSQL") {
        // One row: for each column wanted, the count of its name among the table's columns.
        std::string counts;
        for (const uint32_t c : wanted) {
            counts += std::string(counts.empty() ? "" : ",") +
                      "count(*) FILTER (WHERE attname = '" + DT_COLUMNS[c].name + "')";
        }
        std::vector<std::string> row;
        CByteString why;
        if (QueryRow(database,
                     "SELECT " + counts +
                         " FROM pg_catalog.pg_attribute WHERE attrelid = to_regclass('" + table +
                         "') AND NOT attisdropped",
                     static_cast<uint16_t>(wanted.size()), row, why) &&
            row.size() == wanted.size()) {
            for (size_t i = 0; i < wanted.size(); ++i) {
                if (std::atoi(row[i].c_str()) > 0) {
                    found.push_back(wanted[i]);
                }
            }
            return found;
        }
    }
    for (const uint32_t c : wanted) {
        try {
            database.ExecuteSQL(
                (std::string("SELECT ") + DT_COLUMNS[c].name + " FROM " + table + " WHERE 1=0")
                    .c_str());
            found.push_back(c);
        } catch (const CDBException&) {
        }
    }
    return found;
}

// 1 when the table has every item column.
int HasItems(CDatabase& database, const CByteString& tableName) {
    std::vector<uint32_t> items;
    for (uint32_t c = 0; c < DT_COLUMN_COUNT; ++c) {
        items.push_back(c);
    }
    if (database.DbmsName() == "PostgreSQL") {
        return FindColumns(database, tableName, items).size() == items.size() ? 1 : 0;
    }
    // One statement for them all: a missing table fails it as a missing column does.
    try {
        database.ExecuteSQL(("SELECT " + DayColumnList() + " FROM " +
                             std::string(tableName.Text(), tableName.Length()) + " WHERE 1=0")
                                .c_str());
    } catch (const CDBException&) {
        return 0;
    }
    return 1;
}

// Runs statement; 1 when it ran, 0 with the driver's text in failure as one line (the
// PostgreSQL driver's messages hold line ends of their own).
int Run(CDatabase& database, const CByteString& statement, CByteString& failure) {
    try {
        database.ExecuteSQL(statement.Text());
        return 1;
    } catch (const CDBException& e) {
        failure.Clear();
        failure.AppendText(e.ErrorText());
        for (uint32_t i = 0; i < failure.Length(); ++i) {
            if (failure.Buffer()[i] == '\r' || failure.Buffer()[i] == '\n') {
                failure.Buffer()[i] = ' ';
            }
        }
        return 0;
    }
}

// The role new day tables go to (SetDayTableOwner); empty: none.
CByteString theTableOwner;

// Makes the table by definition and gives it to theTableOwner in one transaction, so that
// no other collector meets it before its owner is set. 1 when both ran; 0 with the reason in
// failure (nothing made then).
int RunOwned(CDatabase& database, const CByteString& tableName, const CByteString& definition,
             CByteString& failure) {
    if (!database.SetAutoCommit(0)) {
        failure = database.LastError();
        return 0;
    }
    CByteString owner("ALTER TABLE ");
    owner.AppendString(tableName);
    owner.AppendText(" OWNER TO ");
    owner.AppendString(theTableOwner);
    const int made =
        Run(database, definition, failure) && Run(database, owner, failure) && database.Commit();
    if (!made) {
        if (failure.Length() == 0) {
            failure = database.LastError();
        }
        database.Rollback();
    }
    database.SetAutoCommit(1);
    return made;
}

int TryCreate(CDatabase& database, const CByteString& tableName, SDayColumns wanted,
              CByteString& failure) {
    failure.Clear();
    if (!IsPlainName(std::string_view(tableName.Text(), tableName.Length()))) {
        return Refuse(failure, "the table name is not letters, digits and '_'");
    }
    // A table that is there already is asked of the catalogue first on PostgreSQL, whose
    // log would otherwise hold an error for every start of the day but the first.
    if (database.DbmsName() == "PostgreSQL" && HasItems(database, tableName)) {
        return 1;
    }
    CByteString definition;
    MakeTableDefinition(tableName, definition, wanted);
    if (database.DbmsName() == "PostgreSQL") {
        AddStoredOrderKey(definition);
    }
    if (theTableOwner.Length() > 0 && database.DbmsName() == "PostgreSQL") {
        if (RunOwned(database, tableName, definition, failure)) {
            return 1;
        }
    } else if (Run(database, definition, failure)) {
        return 1;
    }
    // Most often the table of a second start on the same day, or of a collector that
    // made it a moment ago; whether the table is there tells, whatever the text says.
    if (!HasItems(database, tableName)) {
        return 0;
    }
    failure.Clear();
    return 1;
}

// 1 when the last statement's failure was a wait for another connection's lock that ran
// out: SQLite's SQLITE_BUSY or SQLITE_LOCKED, PostgreSQL's lock_not_available.
int HeldByAnother(CDatabase& database) {
    if (std::strcmp(database.LastState().Text(), "55P03") == 0) {
        return 1;
    }
    const int native = database.LastNativeError();
    return (native == 5 || native == 6) && database.DbmsName() == "SQLite" ? 1 : 0;
}

// PostgreSQL waits for a table's lock without end unless told otherwise (a reader holding
// the table would stop the definition, and every insert queued behind it); the embedded
// database's wait is the data source's own (DS_LOCK_WAIT_MS). 1 when the bound was set here.
int BoundLockWait(CDatabase& database) {
    if (database.DbmsName() != "PostgreSQL") {
        return 0;
    }
    CByteString statement;
    FormatText(statement, "SET lock_timeout = %u", DS_LOCK_WAIT_MS);
    CByteString ignored;
    return Run(database, statement, ignored);
}

void EndLockWaitBound(CDatabase& database, int bound) {
    if (bound) {
        CByteString ignored;
        Run(database, CByteString("RESET lock_timeout"), ignored);
    }
}

// Adds the columns of missing to a table that lacks them, each by a statement of its own.
// Another collector may add one at the same moment (one of the two statements then fails),
// so the table tells afterwards. 1 when it has them all; 0 with the first failure's reason,
// heldByAnother telling whether any failure was another connection's lock.
int TryAddColumns(CDatabase& database, const CByteString& tableName, SDayColumns missing,
                  int& heldByAnother, CByteString& failure) {
    heldByAnother = 0;
    failure.Clear();
    for (uint32_t c = DT_COLUMN_COUNT; c < DT_MAX_COLUMN_COUNT; ++c) {
        if (!missing.Has(c)) {
            continue;
        }
        CByteString addition;
        // PostgreSQL takes a column that another collector added a moment ago as a notice,
        // not an error in its log.
        MakeColumnAddition(tableName, c, addition, database.DbmsName() == "PostgreSQL");
        CByteString why;
        if (!Run(database, addition, why)) {
            heldByAnother = heldByAnother || HeldByAnother(database);
            if (failure.Length() == 0) {
                failure = why;
            }
        }
    }
    const SDayColumns has = DayTableColumns(database, tableName);
    if (!missing.Beyond(has).HasOptional()) {
        heldByAnother = 0;
        failure.Clear();
        return 1;
    }
    return 0;
}

}  // namespace

int MakeDayTableName(int32_t date, CByteString& name) {
    return FormatText(name, "TAB%d", date);
}

int MakeTableNameForDay(const char* day, CByteString& name) {
    if (day == nullptr || std::strlen(day) != kDayDigits) {
        return 0;
    }
    int value[kDayDigits];
    for (uint32_t i = 0; i < kDayDigits; ++i) {
        if (day[i] < '0' || day[i] > '9') {
            return 0;
        }
        value[i] = day[i] - '0';
    }
    const int year = value[0] * 1000 + value[1] * 100 + value[2] * 10 + value[3];
    const int month = value[4] * 10 + value[5];
    const int date = value[6] * 10 + value[7];
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || date < 1) {
        return 0;
    }
    const int last = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
    if (date > last) {
        return 0;
    }
    name.Clear();
    name.AppendText(kPrefix);
    name.AppendText(day);
    return 1;
}

int IsDayTableName(const char* name) {
    if (name == nullptr || std::strncmp(name, kPrefix, kPrefixLength) != 0 ||
        std::strlen(name) != kPrefixLength + kDayDigits) {
        return 0;
    }
    for (uint32_t i = kPrefixLength; i < kPrefixLength + kDayDigits; ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return 0;
        }
    }
    return 1;
}

uint32_t DayColumnPlaces(SDayColumns columns, uint32_t (&place)[DT_MAX_COLUMN_COUNT]) {
    uint32_t count = 0;
    for (uint32_t c = 0; c < DT_MAX_COLUMN_COUNT; ++c) {
        if (columns.Has(c)) {
            place[count++] = c;
        }
    }
    return count;
}

std::string DayColumnNames(SDayColumns columns) {
    std::vector<const char*> names;
    for (uint32_t c = DT_COLUMN_COUNT; c < DT_MAX_COLUMN_COUNT; ++c) {
        if (columns.Has(c)) {
            names.push_back(DT_COLUMNS[c].name);
        }
    }
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        text += i == 0 ? "" : (i + 1 == names.size() ? " and " : ", ");
        text += names[i];
    }
    return text;
}

std::string DayColumnList(SDayColumns columns) {
    std::string list;
    for (uint32_t c = 0; c < DT_MAX_COLUMN_COUNT; ++c) {
        if (!columns.Has(c)) {
            continue;
        }
        if (!list.empty()) {
            list += ',';
        }
        list += DT_COLUMNS[c].name;
    }
    return list;
}

void MakeTableDefinition(const CByteString& tableName, CByteString& statement,
                         SDayColumns columns) {
    statement.Clear();
    statement.AppendText("CREATE TABLE ");
    statement.AppendString(tableName);
    statement.AppendText(" (");
    int first = 1;
    for (uint32_t c = 0; c < DT_MAX_COLUMN_COUNT; ++c) {
        if (!columns.Has(c)) {
            continue;
        }
        statement.AppendText(first ? "" : ",");
        first = 0;
        statement.AppendText(DT_COLUMNS[c].name);
        statement.AppendText(" ");
        statement.AppendText(DT_COLUMN_TYPE);
    }
    statement.AppendText(")");
}

void MakeColumnAddition(const CByteString& tableName, uint32_t column, CByteString& statement,
                        int ifMissing) {
    statement.Clear();
    statement.AppendText("ALTER TABLE ");
    statement.AppendString(tableName);
    statement.AppendText(ifMissing ? " ADD COLUMN IF NOT EXISTS " : " ADD COLUMN ");
    statement.AppendText(DT_COLUMNS[column].name);
    statement.AppendText(" ");
    statement.AppendText(DT_COLUMN_TYPE);
}

int FormatReceivedAt(std::chrono::system_clock::time_point time, std::string& text) {
    text.clear();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(time - seconds).count();
    const std::time_t whole = std::chrono::system_clock::to_time_t(seconds);
    std::tm local{};
    if (!LocalTimeOf(whole, local)) {
        return 0;
    }
    char buffer[DT_RECEIVED_AT_LENGTH + 1];
    const int length =
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d",
                      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, local.tm_sec, static_cast<int>(milliseconds));
    if (length != static_cast<int>(DT_RECEIVED_AT_LENGTH)) {
        return 0;  // a year of more than four digits
    }
    text.assign(buffer, DT_RECEIVED_AT_LENGTH);
    return 1;
}

SDayColumns DayTableColumns(CDatabase& database, const CByteString& tableName) {
    SDayColumns has;
    if (!IsPlainName(std::string_view(tableName.Text(), tableName.Length()))) {
        return has;
    }
    std::vector<uint32_t> optional;
    for (uint32_t c = DT_COLUMN_COUNT; c < DT_MAX_COLUMN_COUNT; ++c) {
        optional.push_back(c);
    }
    for (const uint32_t c : FindColumns(database, tableName, optional)) {
        has = has.With(c);
    }
    return has;
}

void AddStoredOrderKey(CByteString& definition) {
    if (definition.Length() == 0 || definition.Buffer()[definition.Length() - 1] != ')') {
        return;
    }
    std::string text(definition.Text(), definition.Length() - 1);
    text += std::string(",") + DT_STORED_ORDER + " " + DT_STORED_ORDER_DEFINITION + ")";
    definition = CByteString(text.c_str());
}

int DayTableHasStoredOrder(CDatabase& database, const CByteString& tableName) {
    if (database.DbmsName() != "PostgreSQL" ||
        !IsPlainName(std::string_view(tableName.Text(), tableName.Length()))) {
        return 0;
    }
    std::vector<std::string> row;
    CByteString why;
    return QueryRow(database,
                    "SELECT count(*) FROM pg_catalog.pg_attribute WHERE attrelid = to_regclass('" +
                        std::string(tableName.Text(), tableName.Length()) +
                        "') AND NOT attisdropped AND attname = '" + DT_STORED_ORDER + "'",
                    1, row, why) &&
                   !row.empty() && row[0] == "1"
               ? 1
               : 0;
}

int CheckCollectorName(const CByteString& name, CByteString& failure) {
    failure.Clear();
    const uint32_t length = name.Length();
    if (length == 0) {
        return Refuse(failure, "empty");
    }
    if (length > DT_COLLECTOR_LENGTH) {
        FormatText(failure, "longer than %u characters", DT_COLLECTOR_LENGTH);
        return 0;
    }
    for (uint32_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name.Text()[i]);
        if (c < 0x20 || c > 0x7e) {
            return Refuse(failure, "not printable ASCII text (a control character, or a byte "
                                   "above '~')");
        }
    }
    if (name.Text()[0] == ' ' || name.Text()[length - 1] == ' ') {
        return Refuse(failure, "beginning or ending with a space");
    }
    return 1;
}

int AddDayColumns(CDatabase& database, const CByteString& tableName, SDayColumns wanted,
                  int& heldByAnother, CByteString& failure) {
    heldByAnother = 0;
    failure.Clear();
    if (!IsPlainName(std::string_view(tableName.Text(), tableName.Length()))) {
        return Refuse(failure, "the table name is not letters, digits and '_'");
    }
    const SDayColumns missing = wanted.Beyond(DayTableColumns(database, tableName));
    if (!missing.HasOptional()) {
        return 1;
    }
    const int bound = BoundLockWait(database);
    const int added = TryAddColumns(database, tableName, missing, heldByAnother, failure);
    EndLockWaitBound(database, bound);
    return added;
}

int CreateDayTable(CDatabase& database, const CByteString& tableName, SDayColumns wanted,
                   SDayColumns& has, CByteString& failure, SDayColumns* held) {
    has = SDayColumns();
    if (held != nullptr) {
        *held = SDayColumns();
    }
    const int bound = BoundLockWait(database);
    if (!TryCreate(database, tableName, wanted, failure)) {
        EndLockWaitBound(database, bound);
        return 0;
    }
    // Whichever statement made the table, the database tells which columns it has.
    has = DayTableColumns(database, tableName);
    const SDayColumns missing = wanted.Beyond(has);
    if (missing.HasOptional()) {
        CByteString why;
        int heldByAnother = 0;
        if (TryAddColumns(database, tableName, missing, heldByAnother, why)) {
            has = has.Union(missing);
        } else {
            has = DayTableColumns(database, tableName);  // those that went in before the failure
            if (heldByAnother && held != nullptr) {
                *held = missing.Beyond(has);  // the caller tries again later and says so
            } else {
                const SDayColumns lacking = missing.Beyond(has);
                WriteLogFormat("Tarvex collector: the %s column%s could not be added: %s\n",
                               DayColumnNames(lacking).c_str(),
                               lacking.Count() > DT_COLUMN_COUNT + 1 ? "s" : "", why.Text());
            }
        }
    }
    EndLockWaitBound(database, bound);
    return 1;
}

int SetDayTableOwner(const CByteString& role, CByteString& failure) {
    failure.Clear();
    if (role.Length() > 0 && !IsPlainName(std::string_view(role.Text(), role.Length()))) {
        return Refuse(failure, "DB_TABLE_OWNER is not a role name of letters, digits and '_'");
    }
    theTableOwner = role;
    return 1;
}
