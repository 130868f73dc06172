#include "collector/core/workbook.h"

#include <xlsxwriter.h>

#include <cstdio>
#include <random>
#include <string>

#include "collector/core/cell_text.h"
#include "foundation/disk_file.h"

namespace {

constexpr size_t kCsvChunk = 1 << 16;
constexpr int kTempNameTries = 4;

void SetFailure(CByteString& failure, const std::string& text) {
    failure.Clear();
    AppendBytes(failure, text);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string FileErrorText(int code) {
    switch (code) {
        case FE_BAD_PATH:
        case FE_NOT_FOUND:
            return "the folder does not exist";
        case FE_ACCESS_DENIED:
            return "permission denied";
        case FE_DISK_FULL:
            return "the disk is full";
        default:
            return "a write failed (code " + std::to_string(code) + ")";
    }
}

// Makes an empty file of a new name beside target, so no other writer (another export,
// the collector) can take the same one. 1 with temp set.
int CreateTempFile(const std::string& target, std::string& temp, CByteString& failure) {
    const std::string folder = FolderOf(target);
    const size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::random_device entropy;
    int lastError = FE_NONE;
    for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
        char tag[20];
        std::snprintf(tag, sizeof tag, "%08x%08x", entropy(), entropy());
        temp = folder + "/." + base + "." + tag + ".tmp";
        CDiskFile file;
        if (file.Open(CByteString(temp.c_str()), FA_WRITE, FD_CREATE_NEW, FS_READ_WRITE)) {
            file.Close();
            return 1;
        }
        // A name that exists already is worth another try; the codes do not tell it
        // from a refused folder, so the tries are few.
        lastError = file.LastError();
    }
    SetFailure(failure, "cannot write in " + folder + ": " + FileErrorText(lastError));
    return 0;
}

// Writes the bytes of a CSV file as they come, in chunks: the first columns of each row.
class CCsvSink : public ITableRowSink {
  public:
    explicit CCsvSink(uint32_t columns) : columns_(columns) {}
    int Open(const std::string& path) {
        return file_.Open(CByteString(path.c_str()), FA_WRITE, FD_TRUNCATE_EXISTING, FS_READ_WRITE);
    }
    int OnRow(const STableRow& row) override {
        for (uint32_t c = 0; c < columns_; ++c) {
            if (c > 0) {
                pending_ += ',';
            }
            AppendCsvField(pending_, row.item[c]);
        }
        pending_ += "\r\n";
        return pending_.size() < kCsvChunk ? 1 : Flush();
    }
    // Writes what is pending. 1 on success; 0 with LastError.
    int Flush() {
        if (pending_.empty()) {
            return 1;
        }
        CByteString chunk;
        AppendBytes(chunk, pending_);
        const uint32_t want = chunk.Length();
        pending_.clear();
        if (file_.Write(chunk, want) != want) {
            failed_ = 1;
            return 0;
        }
        return 1;
    }
    int Finish() {
        if (Flush() && file_.Flush() && file_.Close()) {
            return 1;
        }
        failed_ = 1;
        return 0;
    }
    int Failed() const { return failed_; }
    int LastError() const { return file_.LastError() == FE_NONE ? FE_GENERIC : file_.LastError(); }

  private:
    const uint32_t columns_;
    CDiskFile file_;
    std::string pending_;
    int failed_ = 0;  // a write or flush failed
};

// Writes the first columns of rows into one worksheet; rows come in order, so the sheet
// streams (constant memory: each row goes to the writer's own temporary file at once).
class CWorkbookSink : public ITableRowSink {
  public:
    CWorkbookSink(const std::string& path, const char* sheetName, uint32_t columns,
                  SExportReport& report)
        : report_(report), columns_(columns) {
        lxw_workbook_options options = {};
        options.constant_memory = LXW_TRUE;
        workbook_ = workbook_new_opt(path.c_str(), &options);
        if (workbook_ == nullptr) {
            return;
        }
        sheet_ = workbook_add_worksheet(workbook_, sheetName);
        lxw_format* text = workbook_add_format(workbook_);
        format_set_num_format(text, "@");  // what a user types into a column stays text
        if (sheet_ != nullptr) {
            for (lxw_col_t c = 0; c < columns_; ++c) {
                worksheet_set_column(sheet_, c, c, DT_COLUMNS[c].sheetWidth, text);
            }
            worksheet_freeze_panes(sheet_, 1, 0);
            for (lxw_col_t c = 0; c < columns_; ++c) {
                worksheet_write_string(sheet_, 0, c, DT_COLUMNS[c].name, nullptr);
            }
        }
    }
    ~CWorkbookSink() override {
        if (workbook_ != nullptr) {
            workbook_close(workbook_);  // only after a failure: the file is thrown away
        }
    }
    int IsReady() const { return sheet_ != nullptr ? 1 : 0; }

    int OnRow(const STableRow& row) override {
        if (report_.rows >= EX_MAX_SHEET_ROWS) {
            reason_ = "the table has more rows than a sheet holds (use the CSV form)";
            return 0;
        }
        const lxw_row_t sheetRow = static_cast<lxw_row_t>(report_.rows + 1);
        for (uint32_t c = 0; c < columns_; ++c) {
            if (row.item[c].empty()) {
                continue;  // an empty item is an empty cell
            }
            const int changed = MakeCellText(row.item[c], cell_);
            if (changed != CT_UNCHANGED) {
                report_.cellsRepaired += (changed & CT_REPAIRED) ? 1 : 0;
                report_.cellsCut += (changed & CT_CUT) ? 1 : 0;
                if (report_.firstChangedRow == 0) {
                    report_.firstChangedRow = report_.rows + 1;
                    report_.firstChangedColumn = c + 1;
                }
            }
            const lxw_error error = worksheet_write_string(
                sheet_, sheetRow, static_cast<lxw_col_t>(c), cell_.c_str(), nullptr);
            if (error != LXW_NO_ERROR) {
                reason_ = std::string("a cell could not be written: ") + lxw_strerror(error);
                return 0;
            }
        }
        ++report_.rows;
        return 1;
    }
    // Writes the workbook file. 1 on success; 0 with Reason.
    int Finish() {
        const lxw_error error = workbook_close(workbook_);
        workbook_ = nullptr;
        if (error != LXW_NO_ERROR) {
            reason_ = std::string("the workbook could not be written: ") + lxw_strerror(error);
            return 0;
        }
        return 1;
    }
    const std::string& Reason() const { return reason_; }

  private:
    SExportReport& report_;
    const uint32_t columns_;
    lxw_workbook* workbook_ = nullptr;  // owned until Finish
    lxw_worksheet* sheet_ = nullptr;    // the workbook's
    std::string cell_;
    std::string reason_;
};

// Rows of the CSV form, counted into the report.
class CCountingSink : public ITableRowSink {
  public:
    CCountingSink(ITableRowSink& inner, SExportReport& report) : inner_(inner), report_(report) {}
    int OnRow(const STableRow& row) override {
        if (!inner_.OnRow(row)) {
            return 0;
        }
        ++report_.rows;
        return 1;
    }

  private:
    ITableRowSink& inner_;
    SExportReport& report_;
};

int WriteRows(CTableReader& reader, const char* tableName, int form, const std::string& temp,
              SExportReport& report, CByteString& failure) {
    uint64_t rows = 0;
    // The header's columns; the reader asks again, and a column added between the two (a
    // collector starting with ROW_TIME) only leaves this file without it.
    uint32_t columns = 0;
    if (!reader.CountColumns(tableName, columns, failure)) {
        return 0;
    }
    if (form == EX_CSV) {
        CCsvSink csv(columns);
        if (!csv.Open(temp)) {
            SetFailure(failure, "cannot write " + temp + ": " + FileErrorText(csv.LastError()));
            return 0;
        }
        STableRow names;
        for (uint32_t c = 0; c < columns; ++c) {
            names.item[c] = DT_COLUMNS[c].name;
        }
        CCountingSink counting(csv, report);
        const int read = csv.OnRow(names) && reader.ReadRows(tableName, counting, rows, failure);
        if (!read && !csv.Failed()) {
            return 0;  // the reader's reason stands
        }
        if (!read || !csv.Finish()) {
            SetFailure(failure, "cannot write " + temp + ": " + FileErrorText(csv.LastError()));
            return 0;
        }
        return 1;
    }
    CWorkbookSink workbook(temp, tableName, columns, report);
    if (!workbook.IsReady()) {
        SetFailure(failure, "the workbook could not be started");
        return 0;
    }
    if (!reader.ReadRows(tableName, workbook, rows, failure)) {
        if (!workbook.Reason().empty()) {
            SetFailure(failure, workbook.Reason());
        }
        return 0;
    }
    if (!workbook.Finish()) {
        SetFailure(failure, workbook.Reason());
        return 0;
    }
    // The writer closed the file without forcing it to the disk; do that before the
    // rename, so a crash cannot leave a renamed but empty workbook.
    CDiskFile file;
    if (!file.Open(CByteString(temp.c_str()), FA_WRITE, FD_OPEN_EXISTING, FS_READ_WRITE) ||
        !file.Flush()) {
        SetFailure(failure, "cannot write " + temp + ": " + FileErrorText(file.LastError()));
        return 0;
    }
    return 1;
}

}  // namespace

int ExportTable(CTableReader& reader, const char* tableName, int form, const char* outputPath,
                SExportReport& report, CByteString& failure) {
    report = SExportReport();
    failure.Clear();
    if (!IsDayTableName(tableName)) {
        SetFailure(failure,
                   std::string("not a day table name: ") + (tableName != nullptr ? tableName : ""));
        return 0;
    }
    if (outputPath == nullptr || *outputPath == 0) {
        SetFailure(failure, "no output file");
        return 0;
    }
    int exists = 0;
    if (!reader.TableExists(tableName, exists, failure)) {
        return 0;
    }
    if (!exists) {
        SetFailure(failure, std::string("no table ") + tableName + " in the data source");
        return 0;
    }
    const std::string target = outputPath;
    std::string temp;
    if (!CreateTempFile(target, temp, failure)) {
        return 0;
    }
    const CByteString tempName(temp.c_str());
    if (!WriteRows(reader, tableName, form, temp, report, failure)) {
        DeleteDiskFile(tempName);
        return 0;
    }
    if (!RenameDiskFile(tempName, CByteString(target.c_str()))) {
        DeleteDiskFile(tempName);
        SetFailure(failure, "cannot replace " + target);
        return 0;
    }
    FlushFolder(CByteString(FolderOf(target).c_str()));
    return 1;
}

void DescribeChanges(const char* tableName, const SExportReport& report, CByteString& line) {
    line.Clear();
    if (report.firstChangedRow == 0) {
        return;
    }
    std::string text = std::string(tableName) + ": in the workbook ";
    text += std::to_string(report.cellsRepaired) + " cell(s) had bytes that are not text " +
            "replaced and " + std::to_string(report.cellsCut) + " cell(s) were cut to " +
            std::to_string(CT_MAX_CELL_CHARACTERS) + " characters (first at data row " +
            std::to_string(report.firstChangedRow) + ", " +
            (report.firstChangedColumn >= 1 && report.firstChangedColumn <= DT_MAX_COLUMN_COUNT
                 ? DT_COLUMNS[report.firstChangedColumn - 1].name
                 : "column " + std::to_string(report.firstChangedColumn)) +
            "); the database and the CSV form keep them whole";
    AppendBytes(line, text);
}
