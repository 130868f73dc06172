#include "collector/core/store/day_store.h"

#include <cstdio>
#include <ctime>

#include "collector/core/collector_settings.h"
#include "collector/core/store/data_source.h"
#include "foundation/disk_file.h"
#include "foundation/format.h"
#include "foundation/log_line.h"
#include "foundation/message_report.h"
#include "foundation/module_path.h"
#include "foundation/process.h"
#include "foundation/settings.h"
#include "foundation/settings_file.h"

CDatabase theDatabase;
CByteString theTableName;
SDayColumns theTableColumns;
CByteString theDayStoreDamage;  // what the last open found wrong with the file; empty: nothing
SDayColumns theTableAwaitsColumns;
CByteString theCollectorName;

namespace {

void ReportLine(const char* what, const CByteString& detail) {
    WriteLogFormat("Tarvex collector: %s: %s\n", what, detail.Text());
}

// The SQLite driver makes a missing database file with mode 0644 whatever the umask, and
// its journal files beside it with the database file's mode. Made here first, empty (which
// SQLite takes as a new database), the file has the mode the umask gives, so a group that
// shares the data folder (the service runs with umask 0002) can write it too. 1 when the
// file was made here; 0 when it was there already or cannot be made (the driver's own open
// then reports what is wrong).
int MakeDatabaseFile(const CByteString& path) {
    CDiskFile file;
    if (!file.Open(path, FA_READ_WRITE, FD_CREATE_NEW, FS_READ_WRITE)) {
        return 0;
    }
    file.Close();
    return 1;
}

}  // namespace

int32_t LocalDateNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!LocalTimeOf(now, local)) {
        return 0;
    }
    return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

void MakeDataFolder(const CByteString& folder, CByteString& dataFolder) {
    dataFolder = folder;
    CModulePath::AppendName(dataFolder, DS_DATA_FOLDER);
}

const CByteString& DayStoreDamage() {
    return theDayStoreDamage;
}

int OpenDayStore(const SDayStoreConfig& config) {
    theDatabaseFile.Forget();
    theDayStoreDamage.Clear();
    CByteString dataFolder;
    MakeDataFolder(config.folder, dataFolder);
    CreateFolder(dataFolder);  // an existing folder, or one that cannot be made, goes on

    CByteString attributes;
    CByteString failure;
    if (!SetDayTableOwner(config.tableOwner, failure)) {
        ReportLine("the day's tables cannot be given their owner", failure);
        ReportMessage("ERROR OPEN DB", "ERROR", MB_OK_CANCEL);
        return 0;
    }
    if (!ComposeDataSourceAttributes(dataFolder.Text(), config.driver.Text(),
                                     config.attributes.Text(), attributes, failure) ||
        !RegisterDataSource(config.driver.Text(), attributes, failure)) {
        ReportLine("the data source could not be registered", failure);
        ReportMessage("ERROR OPEN DB", "ERROR", MB_OK_CANCEL);
        return 0;
    }

    const int32_t date = config.date != 0 ? config.date : LocalDateNow();
    MakeDayTableName(date, theTableName);
    theTableColumns = SDayColumns();
    theTableAwaitsColumns = SDayColumns();
    theCollectorName = config.collectorName;

    const int embedded = config.driver.Length() == 0;
    const CByteString file(SqliteDatabaseFile(dataFolder.Text()).c_str());
    const int made = embedded && MakeDatabaseFile(file);
    if (!theDatabase.Open(DS_NAME)) {
        ReportLine("the database could not be opened", theDatabase.LastError());
        if (made) {
            DeleteDiskFile(file);  // the empty file of a start that failed
        }
        return 0;
    }
    if (embedded && !made && !CDatabaseFile::CheckSound(theDatabase, theTableName, failure)) {
        theDayStoreDamage.AppendText("the database file ");
        theDayStoreDamage.AppendString(file);
        theDayStoreDamage.AppendText(" is damaged (");
        theDayStoreDamage.AppendString(failure);
        theDayStoreDamage.AppendText(
            "); it is not used. Move it aside with its -wal and -shm files (a new file is then "
            "made), or put a sound copy in its place, and start again");
        WriteLogFormat("Tarvex collector: %s\n", theDayStoreDamage.Text());
        theDatabase.Close();
        return 0;
    }
    // A table that cannot be made is reported; the start goes on all the same.
    if (!CreateDayTable(theDatabase, theTableName, config.Wanted(), theTableColumns, failure,
                        config.columnLater ? &theTableAwaitsColumns : nullptr)) {
        ReportLine("the day's table could not be made", failure);
    }
    if (embedded) {
        // The row writer sets the connection up for the watch as it starts (Opened).
        theDatabaseFile.Watch(dataFolder, DS_NAME);
    }
    return 1;
}

void ReadDayStoreSettings(const CSettingsStore& settings, SDayStoreConfig& config) {
    CByteString text;
    if (settings.Find(CS_KEY_DB_DRIVER, text)) {
        config.driver = text;
    }
    if (settings.Find(CS_KEY_DB_ATTRIBUTES, text)) {
        config.attributes = text;
    }
    if (settings.Find(CS_KEY_ROW_TIME, text)) {
        config.rowTime = TextToInt(text.Text()) != 0 ? 1 : 0;
    }
    if (settings.Find(CS_KEY_DB_TABLE_OWNER, text)) {
        config.tableOwner = text;
    }
    if (settings.Find(CS_KEY_COLLECTOR_NAME, text)) {
        CByteString why;
        if (text.Length() == 0 || CheckCollectorName(text, why)) {
            config.collectorName = text;
        } else {
            config.collectorName.Clear();
            WriteLogFormat(
                "Tarvex collector: %s is refused (%s); rows go in without the collector's "
                "name\n",
                CS_KEY_COLLECTOR_NAME, why.Text());
        }
    }
}

int OpenDayStore() {
    SDayStoreConfig config;
    config.folder = CModulePath().GetFolder();
    CSettingsStore settings;
    if (OpenSectionForReading(SF_SECTION, settings)) {
        ReadDayStoreSettings(settings, config);
    }
    return OpenDayStore(config);
}

void CloseDayStore() {
    // The checkpointer's connection first, so the day store's is the file's last and takes
    // its log in as it closes.
    theDatabaseFile.Forget();
    theDatabase.Close();
}
