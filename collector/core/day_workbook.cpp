#include <cstdio>

#include "collector/core/data_source.h"
#include "collector/core/day_store.h"
#include "collector/core/workbook.h"

namespace {

void ReportLine(const CByteString& text) {
    std::fprintf(stderr, "Tarvex workbook: %s\n", text.Text());
}

}  // namespace

int CDayWorkbook::Bind(const char* dataSourceName, const char* tableName,
                       const char* workbookPath) {
    reader_.Close();
    written_ = 0;
    writtenRows_ = 0;
    dataSource_.Clear();
    table_.Clear();
    path_.Clear();
    if (!IsDayTableName(tableName) || dataSourceName == nullptr || workbookPath == nullptr) {
        return 0;
    }
    dataSource_.AppendText(dataSourceName);
    table_.AppendText(tableName);
    path_.AppendText(workbookPath);
    return 1;
}

int CDayWorkbook::BindToDayStore(const CByteString& executableFolder) {
    CByteString path;
    MakeDataFolder(executableFolder, path);
    path.AppendText("/");
    path.AppendString(theTableName);
    path.AppendText(".xlsx");
    return Bind(DS_NAME, theTableName.Text(), path.Text());
}

int CDayWorkbook::EnsureOpen() {
    if (reader_.IsOpen()) {
        return 1;
    }
    if (table_.Length() == 0) {
        failure_ = "the workbook is not bound to a table";
        return 0;
    }
    return reader_.Open(dataSource_.Text(), failure_);
}

int CDayWorkbook::Write() {
    failure_.Clear();
    if (!EnsureOpen() ||
        !ExportTable(reader_, table_.Text(), EX_WORKBOOK, path_.Text(), report_, failure_)) {
        // Reconnect next time: the failure may have been the connection's.
        reader_.Close();
        CByteString line(path_);
        line.AppendText(" not written: ");
        line.AppendString(failure_);
        ReportLine(line);
        return 0;
    }
    written_ = 1;
    writtenRows_ = report_.rows;
    CByteString changes;
    DescribeChanges(table_.Text(), report_, changes);
    if (changes.Length() > 0) {
        ReportLine(changes);
    }
    return 1;
}

int CDayWorkbook::HasNewRows() {
    if (!written_) {
        return 1;
    }
    uint64_t count = 0;
    CByteString failure;
    if (!EnsureOpen() || !reader_.CountRows(table_.Text(), count, failure)) {
        reader_.Close();
        return 1;
    }
    return count != writtenRows_ ? 1 : 0;
}

int CDayWorkbook::WriteIfChanged() { return HasNewRows() ? Write() : 1; }
