// tarvex-export: writes one day's table of a data source to a workbook (or a CSV file)
// through a temporary file renamed over the target, so a failure never leaves a partial
// file, or with "--output -" to standard output, which then carries nothing else. Exit 0
// when written, 1 when the table cannot be read or the file written, 2 for bad arguments.
// Started from a menu entry (--to-documents --open-folder) it writes into the user's
// Documents folder and shows that folder; a failure then goes to the system's message box,
// since the entry's console closes with the program.
#include <cstdio>
#include <cstring>
#include <string>

#include "collector/core/store/data_source.h"
#include "collector/core/store/day_store.h"
#include "collector/core/workbook/workbook.h"
#include "foundation/disk_file.h"
#include "foundation/message_report.h"
#include "foundation/module_path.h"
#include "foundation/user_folder.h"

namespace {

constexpr int kExitWritten = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// The --output value that means standard output.
constexpr const char* kStandardOutput = "-";
// The failure line's start, and the caption of its box.
constexpr const char* kProgram = "tarvex-export";

const char kHelp[] =
    "Usage: tarvex-export [--dsn NAME] [--day yyyymmdd] [--csv [--raw]]\n"
    "                     [--output FILE | --to-documents] [--open-folder]\n"
    "\n"
    "Writes the table of one day (TAB<yyyymmdd>) of an ODBC data source to a file:\n"
    "a workbook with one sheet named like the table, the header item1 to item8 (then\n"
    "received_at and collector where the table has those columns) and every row in the\n"
    "order it was stored, all cells as text.\n"
    "\n"
    "  --dsn NAME      the data source (default Tarvex_Data, the collector's own)\n"
    "  --day yyyymmdd  the day (default today, local date)\n"
    "  --csv           write CSV (RFC 4180, UTF-8, CR LF line ends) instead; a cell that\n"
    "                  starts with =, +, -, @, TAB or CR gets a leading ' so that a\n"
    "                  spreadsheet program does not run it as a formula\n"
    "  --raw           with --csv: write every cell exactly as stored\n"
    "  --output FILE   the file to write (default TAB<day>.xlsx or TAB<day>.csv in the\n"
    "                  current folder); it is replaced whole or not at all. A FILE that\n"
    "                  exists must be a regular file: a folder, a device (/dev/null), a\n"
    "                  FIFO, a socket or a symbolic link is refused and left as it is\n"
    "  --output -      write to standard output instead (for a pipe), either form; it\n"
    "                  then carries nothing else, and a failure part way leaves what was\n"
    "                  written incomplete (the exit status says so). ./- names a file -\n"
    "  --to-documents  write TAB<day>.xlsx (or .csv) into the user's Documents folder\n"
    "                  (on Linux $XDG_DOCUMENTS_DIR, else ~/Documents) instead\n"
    "  --open-folder   show the written file's folder in the desktop's file manager\n"
    "                  afterwards; a failure then shows in the system's message box\n"
    "                  where it has one (Windows), else as the line on standard error\n"
    "  --help          show this text\n"
    "\n"
    "A sheet holds 1,048,575 rows under its header; a day with more is written only\n"
    "as CSV.\n"
    "\n"
    "Exit status: 0 written, 1 the table could not be read or the file written,\n"
    "2 bad arguments.\n";

struct SArguments {
    std::string dataSource = DS_NAME;
    std::string day;
    std::string output;
    int form = EX_WORKBOOK;
    int raw = 0;
    int toDocuments = 0;
    int openFolder = 0;
    int help = 0;
};

int Usage(const std::string& problem) {
    std::fprintf(stderr, "tarvex-export: %s (see tarvex-export --help)\n", problem.c_str());
    return kExitUsage;
}

// Takes the value of an option given as "--name VALUE" or "--name=VALUE". 1 with value.
int TakeValue(int argc, char** argv, int& at, const char* name, std::string& value, int& matched) {
    const size_t length = std::strlen(name);
    const char* argument = argv[at];
    matched = 0;
    if (std::strncmp(argument, name, length) != 0) {
        return 1;
    }
    if (argument[length] == '=') {
        matched = 1;
        value = argument + length + 1;
        return !value.empty();
    }
    if (argument[length] != 0) {
        return 1;  // another option that starts alike
    }
    matched = 1;
    if (at + 1 >= argc || std::strncmp(argv[at + 1], "--", 2) == 0) {
        return 0;  // no value, or the next option where the value should be
    }
    value = argv[++at];
    return !value.empty();
}

// 0 when the arguments are good; otherwise the exit status of the message already given.
int ParseArguments(int argc, char** argv, SArguments& arguments) {
    int seen[3] = {0, 0, 0};
    const char* names[3] = {"--dsn", "--day", "--output"};
    std::string* values[3] = {&arguments.dataSource, &arguments.day, &arguments.output};
    for (int at = 1; at < argc; ++at) {
        const std::string argument = argv[at];
        if (argument == "--help" || argument == "-h") {
            arguments.help = 1;
            continue;
        }
        if (argument == "--csv") {
            arguments.form = EX_CSV;
            continue;
        }
        if (argument == "--raw") {
            arguments.raw = 1;
            continue;
        }
        if (argument == "--to-documents") {
            arguments.toDocuments = 1;
            continue;
        }
        if (argument == "--open-folder") {
            arguments.openFolder = 1;
            continue;
        }
        int matched = 0;
        for (int n = 0; n < 3 && !matched; ++n) {
            if (!TakeValue(argc, argv, at, names[n], *values[n], matched)) {
                return Usage(std::string(names[n]) + " needs a value");
            }
            if (matched && seen[n]++) {
                return Usage(std::string(names[n]) + " is given twice");
            }
        }
        if (!matched) {
            return Usage("unknown argument '" + argument + "'");
        }
    }
    if (arguments.raw) {
        if (arguments.form != EX_CSV) {
            return Usage("--raw goes with --csv");
        }
        arguments.form = EX_CSV_RAW;
    }
    if (arguments.toDocuments && !arguments.output.empty()) {
        return Usage("--to-documents and --output name two places: give one");
    }
    if (arguments.openFolder && arguments.output == kStandardOutput) {
        return Usage("--open-folder needs a file, not standard output");
    }
    return 0;
}

// Reports a failure through the message reporter: the line "tarvex-export: <text>" on
// standard error, or the system's box once --open-folder installed its reporter. Exit 1.
int Failed(const std::string& text) {
    ReportMessage(text.c_str(), kProgram);
    return kExitFailed;
}

// The folder to show for the written file: its folder part, or "." when it has none.
std::string FolderToShow(const std::string& file) {
    CByteString folder;
    if (!CModulePath::FolderOf(file.c_str(), static_cast<uint32_t>(file.size()), folder)) {
        return ".";
    }
    return folder.Length() == 0 ? std::string(1, PathSeparator()) : std::string(folder.Text());
}

}  // namespace

int main(int argc, char** argv) {
    SArguments arguments;
    if (const int status = ParseArguments(argc, argv, arguments)) {
        return status;
    }
    if (arguments.help) {
        std::fputs(kHelp, stdout);
        return kExitWritten;
    }
    if (arguments.day.empty()) {
        arguments.day = std::to_string(LocalDateNow());
    }
    CByteString table;
    if (!MakeTableNameForDay(arguments.day.c_str(), table)) {
        return Usage("--day takes a date as yyyymmdd, not '" + arguments.day + "'");
    }
    // A box reaches the user where the console of a menu entry closes with the program; where
    // no box can be shown the reporter writes the same line to standard error.
    if (arguments.openFolder) {
        SetMessageReporter(&SystemMessageReporter());
    }
    if (arguments.output.empty()) {
        const std::string name =
            std::string(table.Text()) + (arguments.form == EX_WORKBOOK ? ".xlsx" : ".csv");
        if (arguments.toDocuments) {
            CByteString documents;
            CByteString failure;
            if (!FindDocumentsFolder(documents, failure)) {
                return Failed(name + " not written: " + failure.Text());
            }
            arguments.output = std::string(documents.Text()) + PathSeparator() + name;
        } else {
            arguments.output = name;
        }
    }

    const int toStream = arguments.output == kStandardOutput;

    CTableReader reader;
    CByteString failure;
    if (!reader.Open(arguments.dataSource.c_str(), failure)) {
        return Failed("data source " + arguments.dataSource + ": " + failure.Text());
    }
    SExportReport report;
    if (toStream) {
        CDiskFile output;
        if (!output.OpenStandardOutput()) {
            return Failed("standard output cannot be written (code " +
                          std::to_string(output.LastError()) + ")");
        }
        if (!ExportTableToStream(reader, table.Text(), arguments.form, output, report, failure)) {
            return Failed(std::string("standard output not written in full: ") + failure.Text());
        }
    } else if (!ExportTable(reader, table.Text(), arguments.form, arguments.output.c_str(), report,
                            failure)) {
        return Failed(arguments.output + " not written: " + failure.Text());
    }
    CByteString changes;
    DescribeChanges(table.Text(), report, changes);
    if (changes.Length() > 0) {
        std::fprintf(stderr, "tarvex-export: %s\n", changes.Text());
    }
    // Standard output carries the export itself: the count goes with the other lines.
    std::fprintf(toStream ? stderr : stdout, "%s: %llu rows of %s written\n",
                 toStream ? "standard output" : arguments.output.c_str(),
                 static_cast<unsigned long long>(report.rows), table.Text());
    if (arguments.openFolder) {
        const std::string folder = FolderToShow(arguments.output);
        if (!ShowFolder(folder.c_str())) {
            std::fprintf(stderr, "tarvex-export: the folder %s could not be shown\n",
                         folder.c_str());
        }
    }
    return kExitWritten;
}
