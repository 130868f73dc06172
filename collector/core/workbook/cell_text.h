// The text of one exported cell: what a stored item becomes in the workbook (valid UTF-8
// that the sheet's XML can carry, within the cell limit) and in a CSV file (RFC 4180
// quoting). Pure functions over caller-owned strings; any thread.
#pragma once

#include <cstdint>
#include <string>

// The most characters a workbook cell holds.
constexpr uint32_t CT_MAX_CELL_CHARACTERS = 32767;

// What MakeCellText had to change; zero when the text went over as it was.
enum {
    CT_UNCHANGED = 0,
    CT_REPAIRED = 1,  // bytes that are no UTF-8 character (or no XML one) became U+FFFD,
                      // a zero byte U+2400
    CT_CUT = 2,       // cut to CT_MAX_CELL_CHARACTERS characters
};

// Makes the workbook form of item in cell: valid UTF-8, a literal "_xHHHH_" kept from
// being read as an escape (its '_' written "_x005F_"), and at most CT_MAX_CELL_CHARACTERS
// characters, never cutting a character or an escape in two. Control characters are left
// for the workbook writer, which escapes them. Returns CT_ flags (0: unchanged).
int MakeCellText(const std::string& item, std::string& cell);

// How AppendCsvField treats a field that a spreadsheet program would take for a formula.
enum {
    CT_CSV_RAW = 0,             // every field as stored
    CT_CSV_GUARD_FORMULAS = 1,  // a leading "'" before a field that starts with one of
                                // CT_FORMULA_LEADS
};
// The first characters that make a spreadsheet program read a CSV field as a formula (or,
// TAB and CR, that it drops before looking at the next character).
constexpr const char CT_FORMULA_LEADS[] = "=+-@\t\r";

// Appends field to line in CSV form: as it is, or between double quotes with each quote
// doubled when it holds a comma, a quote, CR or LF (or starts or ends with a blank, which
// some readers would drop). With CT_CSV_GUARD_FORMULAS a field that starts with one of
// CT_FORMULA_LEADS is written with a "'" before it (quoted when the rest needs it). The
// bytes are otherwise unchanged.
void AppendCsvField(std::string& line, const std::string& field, int guard);
