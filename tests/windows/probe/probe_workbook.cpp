// The mingw-built libxlsxwriter writes a whole workbook.
#include <xlsxwriter.h>

#include <cstdio>

#include "probe.h"

// Creates a workbook with one string in its first cell and closes it, returning 1 only if each
// step succeeds.
int ProbeWorkbook(const char* path) {
    lxw_workbook* workbook = workbook_new(path);
    if (workbook == nullptr) {
        std::fprintf(stderr, "workbook: workbook_new %s failed\n", path);
        return 0;
    }
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "TAB");
    if (sheet == nullptr || worksheet_write_string(sheet, 0, 0, "probe", nullptr) != 0) {
        std::fprintf(stderr, "workbook: writing the cell failed\n");
        workbook_close(workbook);
        return 0;
    }
    // libxlsxwriter assembles the file on closing, so a path that cannot be written shows up here,
    // not at workbook_new.
    const lxw_error closed = workbook_close(workbook);
    if (closed != LXW_NO_ERROR) {
        std::fprintf(stderr, "workbook: workbook_close: %s\n", lxw_strerror(closed));
        return 0;
    }
    return 1;
}
