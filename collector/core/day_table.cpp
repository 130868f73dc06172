/*
 * Names, recognises and creates the table that holds one day's rows, called TAB and the date as
 * yyyymmdd. The column list and the CREATE TABLE statement are both built from DT_COLUMNS, so they
 * agree in names and order. CreateDayTable tries the CREATE and, when that fails, probes for a
 * table with every column, so a table that already fits counts as success. Errors from the
 * database arrive as exceptions and leave as 0 with a text in failure.
 */
#include "collector/core/day_table.h"

#include <cstdio>
#include <cstring>

#include "collector/core/plain_name.h"
#include "foundation/format.h"

namespace {

constexpr const char kPrefix[] = "TAB";
// Less the terminating zero: sizeof gives 4, the length is 3.
constexpr uint32_t kPrefixLength = sizeof kPrefix - 1;
constexpr uint32_t kDayDigits = 8;

// 2024 and 2000 are leap years, 1900 is not.
int IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int Refuse(CByteString& failure, const char* reason) {
    failure.Clear();
    failure.AppendText(reason);
    return 0;
}

// 1 when a statement that names every column of tableName runs, so rows can go in.
int HasEveryColumn(CDatabase& database, const CByteString& tableName) {
    CByteString probe;
    probe.AppendText("SELECT ");
    probe.AppendText(DayColumnList().c_str());
    probe.AppendText(" FROM ");
    probe.AppendString(tableName);
    // Matches no row, yet the database must still resolve the table and each column name.
    probe.AppendText(" WHERE 1=0");
    try {
        database.ExecuteSQL(probe.Text());
    } catch (const CDBException&) {
        return 0;
    }
    return 1;
}

int TryCreate(CDatabase& database, const CByteString& tableName, CByteString& failure) {
    failure.Clear();
    // The name is pasted into the statement, as a table name cannot be a bound parameter, so it is
    // checked first.
    if (!IsPlainName(std::string_view(tableName.Text(), tableName.Length()))) {
        return Refuse(failure, "the table name is not letters, digits and '_'");
    }
    CByteString definition;
    MakeTableDefinition(tableName, definition);
    try {
        database.ExecuteSQL(definition.Text());
        return 1;
    } catch (const CDBException& e) {
        // Most often the table of a second start on the same day, or of a collector that
        // made it a moment ago; whether the table is there tells, whatever the text says.
        failure.AppendText(e.ErrorText());
    }
    if (!HasEveryColumn(database, tableName)) {
        // failure still holds the text of the failed CREATE, which is what the caller reports.
        return 0;
    }
    failure.Clear();
    return 1;
}

}  // namespace

// The date is a number such as 20240305, giving "TAB20240305"; it is not checked here.
int MakeDayTableName(int32_t date, CByteString& name) {
    return FormatText(name, "TAB%d", date);
}

// Takes exactly eight digits that form a real date: "20240229" is accepted, "20230229" refused. On
// refusal name is left as it was.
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
    // The month must be in range before it indexes kDays below.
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

// Checks the form only, not the calendar: "TAB20241399" passes.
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

std::string DayColumnList() {
    std::string list;
    for (uint32_t c = 0; c < DT_COLUMN_COUNT; ++c) {
        if (c > 0) {
            list += ',';
        }
        list += DT_COLUMNS[c].name;
    }
    return list;
}

// Gives each column the same type. tableName goes in unchecked; TryCreate has tested it before.
void MakeTableDefinition(const CByteString& tableName, CByteString& statement) {
    statement.Clear();
    statement.AppendText("CREATE TABLE ");
    statement.AppendString(tableName);
    statement.AppendText(" (");
    for (uint32_t c = 0; c < DT_COLUMN_COUNT; ++c) {
        if (c > 0) {
            statement.AppendText(",");
        }
        statement.AppendText(DT_COLUMNS[c].name);
        statement.AppendText(" ");
        statement.AppendText(DT_COLUMN_TYPE);
    }
    statement.AppendText(")");
}

// A table already there with every column gives 1 and an empty failure.
int CreateDayTable(CDatabase& database, const CByteString& tableName, CByteString& failure) {
    if (TryCreate(database, tableName, failure)) {
        return 1;
    }
    std::fprintf(stderr, "Tarvex collector: the day's table could not be made: %s\n",
                 failure.Text());
    return 0;
}
