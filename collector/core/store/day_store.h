// The day store: at start the data source "Tarvex_Data" is registered, the one database
// connection theDatabase is opened over it and the day's table TAB<yyyymmdd> is made;
// CloseDayStore closes it after every user has ended. Both run on the start-up thread;
// between them theDatabase belongs to the row writer and theTableName is only read.
#pragma once

#include <cstdint>

#include "collector/core/store/database.h"
#include "collector/core/store/database_file.h"
#include "collector/core/store/day_table.h"
#include "collector/core/store/row_writer.h"
#include "foundation/byte_string.h"
#include "foundation/disk_file.h"

// The one database connection of the collector.
extern CDatabase theDatabase;
// The day's table name, fixed for the whole run (a run past midnight keeps it).
extern CByteString theTableName;
// The optional columns the day's table has (asked of the database at open).
extern SDayColumns theTableColumns;
// The optional columns the settings asked for that the table lacks and that could not be
// added because another connection held the database; only with
// SDayStoreConfig::columnLater, whose caller then adds them later (AddDayColumns) and says so.
extern SDayColumns theTableAwaitsColumns;
// COLLECTOR_NAME as OpenDayStore was given it (checked); empty when none. Fixed for the run.
extern CByteString theCollectorName;

// The name of the data folder beside the executable.
constexpr const char* DS_DATA_FOLDER = "Tarvex_Data";

// What the day store is opened over.
struct SDayStoreConfig {
    CByteString folder;      // the executable's folder; the data folder goes inside it
    CByteString driver;      // DB_DRIVER: an ODBC driver name; empty for the SQLite3 default
    CByteString attributes;  // DB_ATTRIBUTES: "Key=Value;..." for another driver
    int rowTime = 0;         // ROW_TIME: 1 to give the day's table the received_at column
    // COLLECTOR_NAME (CheckCollectorName): the collector column of each row; empty: the
    // collector asks for no such column, and its rows leave it empty where a table has it.
    CByteString collectorName;
    CByteString tableOwner;  // DB_TABLE_OWNER: the role new day tables go to; empty: none
    int32_t date = 0;        // yyyymmdd of the day's table; 0 for the local date now
    // 1: an optional column not added because the database was held is left to the
    // caller (theTableAwaitsColumns) instead of being a line in the log.
    int columnLater = 0;

    // The optional columns these settings ask each day's table for.
    SDayColumns Wanted() const {
        return SDayColumns().With(DT_RECEIVED_AT, rowTime).With(DT_COLLECTOR,
                                                                collectorName.Length() > 0);
    }
};

class CSettingsStore;

// Takes DB_DRIVER, DB_ATTRIBUTES, ROW_TIME, DB_TABLE_OWNER and COLLECTOR_NAME from the
// settings when present (they are never added as defaults); absent keys leave the config's
// values as they are. ROW_TIME is read as a number, as every numeric setting is: anything
// but 0 turns it on. An empty COLLECTOR_NAME is none; one that CheckCollectorName refuses
// is one line in the log naming the key and why, and none is taken.
void ReadDayStoreSettings(const CSettingsStore& settings, SDayStoreConfig& config);

// The local date now as year * 10000 + month * 100 + day.
int32_t LocalDateNow();
// <folder>/Tarvex_Data ("/Tarvex_Data" when folder is empty; on Windows with '\').
void MakeDataFolder(const CByteString& folder, CByteString& dataFolder);

// Makes the data folder (a failure is not examined), registers the data source, sets
// theTableName and theCollectorName, opens theDatabase and creates the day's table with the
// optional columns config.Wanted() asks for (CreateDayTable: a table that cannot be made is
// its one line in the log, and the start goes on all the same); theTableColumns then says
// what the table has, and theTableAwaitsColumns which columns are left to the caller.
// 1 when theDatabase is open. 0 when the data source cannot be registered ("ERROR OPEN DB"
// reported, caption "ERROR", OK and Cancel, whatever the answer) or the database cannot be
// opened (a line in the log, no message). The embedded database's file is made only
// once the data source is registered, and a file made for a database that then cannot be
// opened is removed again, so a failed start leaves no empty database behind.
// The embedded database is opened only when its file is sound (CDatabaseFile::CheckSound of
// the day's table): a damaged file is one line naming it and what to do, and 0, with
// DayStoreDamage() holding that text until the next open.
int OpenDayStore(const SDayStoreConfig& config);
// Why the last OpenDayStore refused the embedded database's file as not sound, and what to
// do; empty when it did not.
const CByteString& DayStoreDamage();
// The same over the executable's folder, with the settings ReadDayStoreSettings takes from
// the settings file when it holds them. The settings are only read here: a missing file is
// not made (the window saves the settings once the store is open).
int OpenDayStore();
// Closes theDatabase and stops watching its file. REQUIRES: the row writer has stopped.
void CloseDayStore();
