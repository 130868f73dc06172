#include "terminal/win32/terminal_app.h"

#include "foundation/message_report.h"
#include "foundation/tcp_socket.h"
#include "terminal/core/barcode_reader.h"
#include "terminal/win32/terminal_dlg.h"

// Constructed before InitInstance and destroyed after it, in reverse order: the reader
// (closed by then) before the channel, and Winsock last.
static CWinsockStartup g_winsockStartup;
static CTcpChannel g_channel;
static CBarcodeReader g_reader;

int CTerminalApp::InitInstance(HINSTANCE instance) {
    // The serial port's failure boxes: the system's own, owned by no window.
    IMessageReporter* before = SetMessageReporter(&SystemMessageReporter());
    {
        CTerminalDlg dialog(g_channel, g_reader);
        dialog.DoModal(instance);  // the result is not looked at
    }
    SetMessageReporter(before);
    return FALSE;
}
