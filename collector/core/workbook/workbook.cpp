#include "collector/core/workbook/workbook.h"

#include <cstdio>
#include <random>
#include <string>

#include "collector/core/workbook/cell_text.h"
#include "collector/core/workbook/read_ahead.h"
#include "foundation/disk_file.h"
#include "foundation/module_path.h"

namespace {

constexpr size_t kCsvChunk = 1 << 16;
constexpr int kTempNameTries = 4;

void SetFailure(CByteString& failure, const std::string& text) {
    failure.Clear();
    AppendBytes(failure, text);
}

// The folder of path and its file name, split at the last of the system's separators ('/',
// on Windows '\\' too): "." when there is none, "/" for the root.
std::string FolderOf(const std::string& path, std::string* base = nullptr) {
    CByteString folder;
    if (!CModulePath::FolderOf(path.c_str(), static_cast<uint32_t>(path.size()), folder)) {
        if (base != nullptr) {
            *base = path;
        }
        return ".";
    }
    if (base != nullptr) {
        *base = path.substr(folder.Length() + 1);
    }
    return folder.Length() == 0 ? "/" : std::string(folder.Text(), folder.Length());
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
    std::string base;
    const std::string folder = FolderOf(target, &base);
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

// Hands rows on to the form's sink until the export's bounds say stop.
class CBoundedSink : public ITableRowSink {
  public:
    CBoundedSink(ITableRowSink& inner, const SExportBounds& bounds)
        : inner_(inner), bounds_(bounds) {}
    int OnRow(const STableRow& row) override {
        if (bounds_.abandons != nullptr && bounds_.abandons->load() != bounds_.abandonsAtStart) {
            reason_ = "abandoned: the write was called off";
            return 0;
        }
        // The clock is cheap, but not free: a look every few rows is close enough.
        if ((++rows_ & (kClockEvery - 1)) == 0 &&
            std::chrono::steady_clock::now() >= bounds_.deadline) {
            reason_ = "abandoned: it could not finish in the time it had";
            return 0;
        }
        return inner_.OnRow(row);
    }
    // Why the rows were stopped; empty when the bounds did not stop them.
    const std::string& Reason() const { return reason_; }

  private:
    static constexpr uint64_t kClockEvery = 64;
    ITableRowSink& inner_;
    const SExportBounds& bounds_;
    uint64_t rows_ = 0;
    std::string reason_;
};

// Writes the bytes of a CSV file as they come, in chunks: the first columns of each row,
// counting the rows.
class CCsvSink : public ITableRowSink {
  public:
    CCsvSink(SDayColumns columns, int guard, SExportReport& report)
        : columns_(DayColumnPlaces(columns, place_)), guard_(guard), report_(report) {}
    int Open(const std::string& path) {
        file_ = &own_;
        return own_.Open(CByteString(path.c_str()), FA_WRITE, FD_TRUNCATE_EXISTING, FS_READ_WRITE);
    }
    // Writes into stream (open, the caller's) instead; Finish leaves it open.
    int OpenStream(CDiskFile& stream) {
        file_ = &stream;
        return stream.IsOpen() ? 1 : 0;
    }
    // Writes into output (the caller's) instead.
    int OpenOutput(IExportOutput& output) {
        output_ = &output;
        return 1;
    }
    // The header line: the column names.
    int WriteHeader() {
        for (uint32_t c = 0; c < columns_; ++c) {
            pending_ += c > 0 ? "," : "";
            pending_ += DT_COLUMNS[place_[c]].name;
        }
        pending_ += "\r\n";
        return 1;
    }
    int OnRow(const STableRow& row) override {
        for (uint32_t c = 0; c < columns_; ++c) {
            if (c > 0) {
                pending_ += ',';
            }
            AppendCsvField(pending_, row.item[place_[c]], guard_);
        }
        pending_ += "\r\n";
        ++report_.rows;
        return pending_.size() < kCsvChunk ? 1 : Flush();
    }
    // Writes what is pending. 1 on success; 0 with LastError.
    int Flush() {
        if (pending_.empty()) {
            return 1;
        }
        if (output_ != nullptr) {
            const int taken = output_->WriteBytes(pending_.data(), pending_.size());
            pending_.clear();
            failed_ = taken ? failed_ : 1;
            return taken;
        }
        chunk_.SetLength(0);
        AppendBytes(chunk_, pending_);
        const uint32_t want = chunk_.Length();
        pending_.clear();
        if (file_->Write(chunk_, want) != want) {
            failed_ = 1;
            return 0;
        }
        return 1;
    }
    // Writes what is pending; a file of its own is then forced onto the disk and closed.
    int Finish() {
        if (Flush() && (output_ != nullptr || file_ != &own_ || (own_.Flush() && own_.Close()))) {
            return 1;
        }
        failed_ = 1;
        return 0;
    }
    int Failed() const { return failed_; }
    int LastError() const {
        if (output_ != nullptr) {
            return FE_GENERIC;
        }
        return file_->LastError() == FE_NONE ? FE_GENERIC : file_->LastError();
    }

  private:
    uint32_t place_[DT_MAX_COLUMN_COUNT];  // the places in DT_COLUMNS of the table's columns
    const uint32_t columns_;               // their count
    const int guard_;
    SExportReport& report_;
    CDiskFile own_;            // the file Open opened
    CDiskFile* file_ = &own_;  // own_, or the stream OpenStream was given
    IExportOutput* output_ = nullptr;  // not owned; when set, it takes the bytes
    std::string pending_;
    CByteString chunk_;  // pending_ on its way to the file; keeps its room
    int failed_ = 0;     // a write or flush failed
};

// Writes the first columns of rows into the sheet of a workbook file, each item in its cell
// form, counting the rows and the cells that had to change.
class CWorkbookSink : public ITableRowSink {
  public:
    CWorkbookSink(SDayColumns columns, SExportReport& report)
        : report_(report), columns_(DayColumnPlaces(columns, place_)) {}
    // Starts the workbook in path, or in stream when it is given (open, the caller's), with
    // the header row. 1 on success; 0 with Reason.
    int Open(const std::string& path, CDiskFile* stream, const char* sheetName) {
        double widths[DT_MAX_COLUMN_COUNT];
        for (uint32_t c = 0; c < columns_; ++c) {
            widths[c] = DT_COLUMNS[place_[c]].sheetWidth;
            cells_[c] = DT_COLUMNS[place_[c]].name;
        }
        const int opened = stream != nullptr
                               ? file_.OpenStream(*stream, sheetName, widths, columns_)
                               : file_.Open(path, sheetName, widths, columns_);
        if (!opened) {
            reason_ = file_.Reason();
            return 0;
        }
        return WriteCells();
    }
    int OnRow(const STableRow& row) override {
        if (report_.rows >= EX_MAX_SHEET_ROWS) {
            reason_ = "the table has more rows than a sheet holds (use the CSV form)";
            return 0;
        }
        for (uint32_t c = 0; c < columns_; ++c) {
            const int changed = MakeCellText(row.item[place_[c]], cells_[c]);
            if (changed != CT_UNCHANGED) {
                report_.cellsRepaired += (changed & CT_REPAIRED) ? 1 : 0;
                report_.cellsCut += (changed & CT_CUT) ? 1 : 0;
                if (report_.firstChangedRow == 0) {
                    report_.firstChangedRow = report_.rows + 1;
                    report_.firstChangedColumn = place_[c] + 1;
                }
            }
        }
        if (!WriteCells()) {
            return 0;
        }
        ++report_.rows;
        return 1;
    }
    // Ends the workbook file. 1 on success; 0 with Reason.
    int Finish() {
        if (!file_.Finish()) {
            reason_ = file_.Reason();
            return 0;
        }
        return 1;
    }
    const std::string& Reason() const { return reason_; }
    int LastError() const { return file_.LastError(); }

  private:
    int WriteCells() {
        if (!file_.WriteRow(cells_, columns_)) {
            reason_ = file_.Reason();
            return 0;
        }
        return 1;
    }

    SExportReport& report_;
    uint32_t place_[DT_MAX_COLUMN_COUNT];  // the places in DT_COLUMNS of the table's columns
    const uint32_t columns_;               // their count
    CWorkbookFile file_;
    std::string cells_[DT_MAX_COLUMN_COUNT];  // keep their room from row to row
    std::string reason_;
};

// Where one export's bytes go: a file of its own by its name, or a stream the caller holds.
struct SOutput {
    std::string path;                  // the file; unused for a stream
    CDiskFile* stream = nullptr;       // not owned; null for a file
    IExportOutput* output = nullptr;   // not owned; CSV only, in place of the file
    // How a failure names it.
    std::string Name() const {
        return stream != nullptr || output != nullptr ? "the output" : path;
    }
};

// The CSV form of tableName into out. 1 on success; 0 with failure.
int WriteCsvFile(CTableReader& reader, const char* tableName, SDayColumns columns, int guard,
                 const SOutput& out, SExportReport& report, CByteString& failure,
                 const SExportBounds& bounds) {
    CCsvSink csv(columns, guard, report);
    const int opened = out.output != nullptr   ? csv.OpenOutput(*out.output)
                       : out.stream != nullptr ? csv.OpenStream(*out.stream)
                                               : csv.Open(out.path);
    if (!opened) {
        SetFailure(failure, "cannot write " + out.Name() + ": " + FileErrorText(csv.LastError()));
        return 0;
    }
    CBoundedSink bounded(csv, bounds);
    uint64_t rows = 0;
    CReadAhead ahead;
    const int read = csv.WriteHeader() && ahead.Read(reader, tableName, bounded, rows, failure);
    if (!read && !bounded.Reason().empty()) {
        SetFailure(failure, bounded.Reason());
        return 0;
    }
    if (!read && !csv.Failed()) {
        return 0;  // the reader's reason stands
    }
    if (!read || !csv.Finish()) {
        SetFailure(failure, "cannot write " + out.Name() + ": " + FileErrorText(csv.LastError()));
        return 0;
    }
    return 1;
}

// The workbook form of tableName into out (a file of its own then forced onto the disk).
// 1 on success; 0 with failure (report.tableRows set when the table is too large for a
// sheet).
int WriteWorkbookFile(CTableReader& reader, const char* tableName, SDayColumns columns,
                      const SOutput& out, SExportReport& report, CByteString& failure,
                      const SExportBounds& bounds) {
    if (!reader.CountRows(tableName, report.tableRows, failure)) {
        return 0;
    }
    if (report.tableRows > EX_MAX_SHEET_ROWS) {
        SetFailure(failure, "the table has " + std::to_string(report.tableRows) +
                                " rows, more than a sheet holds (use the CSV form)");
        return 0;
    }
    CWorkbookSink workbook(columns, report);
    if (!workbook.Open(out.path, out.stream, tableName)) {
        SetFailure(failure, "cannot write " + out.Name() + ": " + workbook.Reason());
        return 0;
    }
    CBoundedSink bounded(workbook, bounds);
    uint64_t rows = 0;
    CReadAhead ahead;
    if (!ahead.Read(reader, tableName, bounded, rows, failure)) {
        if (!bounded.Reason().empty()) {
            SetFailure(failure, bounded.Reason());
        } else if (!workbook.Reason().empty()) {
            SetFailure(failure, workbook.Reason());
        }
        return 0;
    }
    if (!workbook.Finish()) {
        SetFailure(failure, "cannot write " + out.Name() + ": " + workbook.Reason());
        return 0;
    }
    if (out.stream != nullptr) {
        return 1;  // the reader of the stream owns what it got
    }
    // The file was closed without forcing it onto the disk; do that before the rename, so
    // a crash cannot leave a renamed but empty workbook.
    CDiskFile file;
    if (!file.Open(CByteString(out.path.c_str()), FA_WRITE, FD_OPEN_EXISTING, FS_READ_WRITE) ||
        !file.Flush()) {
        SetFailure(failure, "cannot write " + out.path + ": " + FileErrorText(file.LastError()));
        return 0;
    }
    return 1;
}

// The form's bytes into out. 1 on success; 0 with failure.
int WriteForm(CTableReader& reader, const char* tableName, int form, SDayColumns columns,
              const SOutput& out, SExportReport& report, CByteString& failure,
              const SExportBounds& bounds) {
    return form == EX_WORKBOOK
               ? WriteWorkbookFile(reader, tableName, columns, out, report, failure, bounds)
               : WriteCsvFile(reader, tableName, columns,
                              form == EX_CSV ? CT_CSV_GUARD_FORMULAS : CT_CSV_RAW, out, report,
                              failure, bounds);
}

// Empties report and failure and checks the name and the form. 1 when both are good.
int CheckRequest(const char* tableName, int form, SExportReport& report, CByteString& failure) {
    report = SExportReport();
    failure.Clear();
    if (!IsDayTableName(tableName)) {
        SetFailure(failure,
                   std::string("not a day table name: ") + (tableName != nullptr ? tableName : ""));
        return 0;
    }
    if (form != EX_WORKBOOK && form != EX_CSV && form != EX_CSV_RAW) {
        SetFailure(failure, "not a form of export");
        return 0;
    }
    return 1;
}

// 1 with columns set to the table's optional columns when the table exists; 0 with failure.
int ReadColumns(CTableReader& reader, const char* tableName, SDayColumns& columns,
                CByteString& failure) {
    int exists = 0;
    if (!reader.TableExists(tableName, exists, failure)) {
        return 0;
    }
    if (!exists) {
        SetFailure(failure, std::string("no table ") + tableName + " in the data source");
        return 0;
    }
    // The reader asks again, and a column added between the two (a collector starting with
    // ROW_TIME or COLLECTOR_NAME) only leaves this file without it.
    return reader.TableColumns(tableName, columns, failure);
}

// 1 when path may be replaced by a rename: nothing is there, or a regular file (or it
// cannot be looked at, and the temporary file's creation tells why). 0 with failure for
// anything else: a rename would put a plain file in place of a device, a pipe or a
// socket, a folder cannot be replaced, and a symbolic link would be lost (writing through
// it instead would let a link planted in a shared folder steer the export onto any file).
int MayReplace(const std::string& path, CByteString& failure) {
    int kind = FK_NONE;
    if (!GetPathKind(CByteString(path.c_str()), kind) || kind == FK_NONE || kind == FK_FILE) {
        return 1;
    }
    const char* what = "not a regular file";
    const char* hint = "";
    switch (kind) {
        case FK_FOLDER:
            what = "a folder";
            break;
        case FK_DEVICE:
            what = "a device";
            break;
        case FK_PIPE:
            what = "a pipe (FIFO)";
            break;
        case FK_SOCKET:
            what = "a socket";
            break;
        case FK_LINK:
            what = "a symbolic link";
            hint = " (name the file it leads to)";
            break;
        default:
            break;
    }
    SetFailure(failure, std::string("it is ") + what +
                            ", not a regular file, and is left as it is" + hint);
    return 0;
}

}  // namespace

int ExportTable(CTableReader& reader, const char* tableName, int form, const char* outputPath,
                SExportReport& report, CByteString& failure, const SExportBounds& bounds) {
    if (!CheckRequest(tableName, form, report, failure)) {
        return 0;
    }
    if (outputPath == nullptr || *outputPath == 0) {
        SetFailure(failure, "no output file");
        return 0;
    }
    const std::string target = outputPath;
    SDayColumns columns;
    if (!MayReplace(target, failure) || !ReadColumns(reader, tableName, columns, failure)) {
        return 0;
    }
    SOutput out;
    if (!CreateTempFile(target, out.path, failure)) {
        return 0;
    }
    const CByteString tempName(out.path.c_str());
    if (!WriteForm(reader, tableName, form, columns, out, report, failure, bounds)) {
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

int ExportTableToStream(CTableReader& reader, const char* tableName, int form,
                        CDiskFile& stream, SExportReport& report, CByteString& failure,
                        const SExportBounds& bounds) {
    if (!CheckRequest(tableName, form, report, failure)) {
        return 0;
    }
    if (!stream.IsOpen()) {
        SetFailure(failure, "the output is not open");
        return 0;
    }
    SDayColumns columns;
    if (!ReadColumns(reader, tableName, columns, failure)) {
        return 0;
    }
    SOutput out;
    out.stream = &stream;
    return WriteForm(reader, tableName, form, columns, out, report, failure, bounds);
}

int ExportCsvToOutput(CTableReader& reader, const char* tableName, int form,
                      IExportOutput& output, SExportReport& report, CByteString& failure,
                      const SExportBounds& bounds) {
    if (!CheckRequest(tableName, form, report, failure)) {
        return 0;
    }
    if (form == EX_WORKBOOK) {
        SetFailure(failure, "not a CSV form");
        return 0;
    }
    SDayColumns columns;
    if (!ReadColumns(reader, tableName, columns, failure)) {
        return 0;
    }
    SOutput out;
    out.output = &output;
    return WriteForm(reader, tableName, form, columns, out, report, failure, bounds);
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
