/* The collector window's template: resource numbers, texts and the place of each control in
   dialog units. Plain #defines, so the Win32 resource script and the C++ of both windows
   read the same numbers; nothing here runs. */
#pragma once

#define IDD_COLLECTOR 102
#define IDI_COLLECTOR 128
#define IDC_PORT 1000
#define IDC_PLAY 1001
#define IDC_STOP 1002
/* The one control added under the template's four: the status line. */
#define IDC_STATUS 1003

#define CT_CAPTION "VELMORA: Tarvex"
#define CT_TOOLTIP "VELMORA Tarvex"
#define CT_PORT_LABEL "SERVER PORT"
#define CT_PLAY "PLAY"
#define CT_STOP "STOP"

/* x, y, width, height. PLAY and STOP share one spot. The status line lies under the
   controls; the window grows by its height, nothing else moves. */
#define CT_DLG_WIDTH 151
#define CT_DLG_HEIGHT_TEMPLATE 41
#define CT_STATUS_HEIGHT 8
#define CT_DLG_HEIGHT (CT_DLG_HEIGHT_TEMPLATE + CT_STATUS_HEIGHT)
#define CT_PORT_EDIT_RECT 59, 17, 85, 17
#define CT_PORT_LABEL_RECT 61, 4, 83, 8
#define CT_BUTTON_RECT 3, 3, 50, 32
#define CT_STATUS_RECT 3, 38, 145, CT_STATUS_HEIGHT
