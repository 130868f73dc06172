// tarvex-export: writes one day's table of a data source to a workbook (or a CSV file)
// through a temporary file renamed over the target, so a failure never leaves a partial
// file, or with "--output -" to standard output, which then carries nothing else. Exit 0
// when written, 1 when the table cannot be read or the file written, 2 for bad arguments.
#include <cstdio>
#include <cstring>
#include <string>

#include "collector/core/data_source.h"
#include "collector/core/day_store.h"
#include "collector/core/workbook.h"
#include "foundation/disk_file.h"

namespace {

constexpr int kExitWritten = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// The --output value that means standard output.
constexpr const char* kStandardOutput = "-";

const char kHelp[] =
    "Usage: tarvex-export [--dsn NAME] [--day yyyymmdd] [--csv [--raw]] [--output FILE]\n"
    "\n"
    "Writes the table of one day (TAB<yyyymmdd>) of an ODBC data source to a file:\n"
    "a workbook with one sheet named like the table, the header item1 to item8 (and\n"
    "received_at where the table has that column) and every row in the order it was\n"
    "stored, all cells as text.\n"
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
    return 0;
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
    if (arguments.output.empty()) {
        arguments.output =
            std::string(table.Text()) + (arguments.form == EX_WORKBOOK ? ".xlsx" : ".csv");
    }

    const int toStream = arguments.output == kStandardOutput;

    CTableReader reader;
    CByteString failure;
    if (!reader.Open(arguments.dataSource.c_str(), failure)) {
        std::fprintf(stderr, "tarvex-export: data source %s: %s\n", arguments.dataSource.c_str(),
                     failure.Text());
        return kExitFailed;
    }
    SExportReport report;
    if (toStream) {
        CDiskFile output;
        if (!output.OpenStandardOutput()) {
            std::fprintf(stderr, "tarvex-export: standard output cannot be written (code %d)\n",
                         output.LastError());
            return kExitFailed;
        }
        if (!ExportTableToStream(reader, table.Text(), arguments.form, output, report,
                                 failure)) {
            std::fprintf(stderr, "tarvex-export: standard output not written in full: %s\n",
                         failure.Text());
            return kExitFailed;
        }
    } else if (!ExportTable(reader, table.Text(), arguments.form, arguments.output.c_str(),
                            report, failure)) {
        std::fprintf(stderr, "tarvex-export: %s not written: %s\n", arguments.output.c_str(),
                     failure.Text());
        return kExitFailed;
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
    return kExitWritten;
}
