// The command line of the Start-menu entry that exports today's workbook: the Windows
// installer gives the entry these arguments of tarvex-export (packaging/windows reads them
// from here), and the installer's test runs the same line.
#pragma once

constexpr const char* EX_SHORTCUT_ARGUMENTS = "--to-documents --open-folder";
