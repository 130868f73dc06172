#include "terminal/qt/terminal_app.h"

#include <QIcon>

#include "foundation/message_report.h"
#include "foundation/qt/qt_message_reporter.h"
#include "foundation/qt/stop_signal_watch.h"
#include "foundation/tcp_socket.h"
#include "terminal/core/barcode_reader.h"
#include "terminal/qt/terminal_dlg.h"

// Constructed before InitInstance and destroyed after it, in reverse order: the reader
// (closed by then) before the channel, and the socket set-up last.
static CWinsockStartup g_winsockStartup;
static CTcpChannel g_channel;
static CBarcodeReader g_reader;

CTerminalApp::CTerminalApp(int& argc, char** argv, CSignalWait* stopSignals)
    : QApplication(argc, argv), stopSignals_(stopSignals) {
    setApplicationName(QStringLiteral("terminal"));
    setWindowIcon(QIcon(QStringLiteral(":/terminal/terminal_icon.xpm")));
}

int CTerminalApp::InitInstance() {
    CQtMessageReporter reporter;  // the serial port's failure boxes
    IMessageReporter* before = SetMessageReporter(&reporter);
    {
        CTerminalDlg dialog(g_channel, g_reader);
        // Watched from the start, so a signal while a serial failure box is up ends that
        // too. The dialog then ends as on Escape in Idle: the reader closed, the channel.
        CStopSignalWatch stopWatch(stopSignals_, "terminal", [&dialog] { dialog.reject(); });
        dialog.OnInitDialog();
        if (!stopWatch.IsStopRequested()) {
            dialog.exec();
        }
    }  // a dialog that never ran ends here all the same
    SetMessageReporter(before);
    return 0;
}
