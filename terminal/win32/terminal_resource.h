// The terminal's resources: its dialog template, the controls' ids and its icon, shared by
// terminal.rc and the dialog code. Plain #defines, as the resource compiler reads them.
#pragma once

#define TW_IDD_TERMINAL 102  // the dialog template
#define TW_IDI_TERMINAL 128  // the program's icon

#define TW_IDC_ENTRY 1000   // the quantity box: digits only, hidden while Idle
#define TW_IDC_ENTER 1001   // ENTER
#define TW_IDC_CANCEL 1002  // CANCEL
#define TW_IDC_SCREEN 1006  // the ten-line screen
