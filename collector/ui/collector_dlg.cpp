#include "collector/ui/collector_dlg.h"

#include "collector/core/collector_settings.h"
#include "foundation/message_report.h"
#include "foundation/module_path.h"
#include "foundation/settings.h"
#include "foundation/settings_file.h"
#include "foundation/typed_value.h"
#include "foundation/ui/dialog_units.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <cstdio>

namespace {

constexpr const char* CD_CAPTION = "VELMORA: Tarvex";
constexpr const char* CD_TOOLTIP = "VELMORA Tarvex";
// The caption of the window's own number checks: the program's name.
constexpr const char* CD_CHECK_CAPTION = "collector";
constexpr const char* CD_NOT_A_NUMBER = "Please enter an integer.";
// Followed by the port range, "1 and 65535.".
constexpr const char* CD_PORT_RANGE = "Please enter an integer between %d and %d.";

// The template: the dialog's size and each control's position and size, in dialog units.
struct SControlTemplate {
    int x, y, width, height;
};
constexpr int CD_DLG_WIDTH = 151;
constexpr SControlTemplate CD_PORT_EDIT = {59, 17, 85, 17};
constexpr SControlTemplate CD_PORT_LABEL = {61, 4, 83, 8};
constexpr SControlTemplate CD_BUTTON = {3, 3, 50, 32};  // PLAY and STOP share the spot
// The one line added under the controls; the window grows by its height, nothing moves.
constexpr SControlTemplate CD_STATUS_LINE = {3, 38, 145, 8};
constexpr int CD_DLG_HEIGHT = 41 + CD_STATUS_LINE.height;

QRect Place(const CDialogUnits& units, const SControlTemplate& control) {
    return units.ToPixels(control.x, control.y, control.width, control.height);
}

}  // namespace

CCollectorDlg::CCollectorDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QString::fromLatin1(CD_CAPTION));
    setFont(DialogFont());
    const CDialogUnits units(font());
    setFixedSize(units.ToPixels(CD_DLG_WIDTH, CD_DLG_HEIGHT));

    // Template order, which is also the tab order: edit, label, PLAY, STOP.
    m_portEdit = new QLineEdit(this);
    m_portEdit->setObjectName(QStringLiteral("portEdit"));
    m_portEdit->setGeometry(Place(units, CD_PORT_EDIT));
    m_portEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));

    m_portLabel = new QLabel(QStringLiteral("SERVER PORT"), this);
    m_portLabel->setObjectName(QStringLiteral("portLabel"));
    m_portLabel->setGeometry(Place(units, CD_PORT_LABEL));
    m_portLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    m_playButton = new QPushButton(QStringLiteral("PLAY"), this);
    m_playButton->setObjectName(QStringLiteral("playButton"));
    m_stopButton = new QPushButton(QStringLiteral("STOP"), this);
    m_stopButton->setObjectName(QStringLiteral("stopButton"));
    for (QPushButton* button : {m_playButton, m_stopButton}) {
        button->setGeometry(Place(units, CD_BUTTON));
        // Neither is the default button; a focused one takes Enter, as in any dialog.
        button->setDefault(false);
        button->setAutoDefault(true);
    }
    m_stopButton->hide();

    m_statusLine = new QLabel(this);
    m_statusLine->setObjectName(QStringLiteral("statusLine"));
    m_statusLine->setGeometry(Place(units, CD_STATUS_LINE));
    m_statusLine->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    setTabOrder(m_portEdit, m_playButton);
    setTabOrder(m_playButton, m_stopButton);
    connect(m_playButton, &QPushButton::clicked, this, [this] { OnPlay(); });
    connect(m_stopButton, &QPushButton::clicked, this, [this] { OnStop(); });

    // The timers are children so tests can find them by name (and fire them).
    m_trayTimer.setParent(this);
    m_trayTimer.setObjectName(QStringLiteral("trayTimer"));
    m_hideTimer.setParent(this);
    m_hideTimer.setObjectName(QStringLiteral("hideTimer"));
    m_trayTimer.setInterval(CD_TRAY_INTERVAL_MS);
    m_hideTimer.setInterval(CD_HIDE_INTERVAL_MS);
    m_hideTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_trayTimer, &QTimer::timeout, this, [this] { OnTimer(CD_TIMER_TRAY); });
    connect(&m_hideTimer, &QTimer::timeout, this, [this] { OnTimer(CD_TIMER_HIDE); });
    m_statusTimer.setParent(this);
    m_statusTimer.setObjectName(QStringLiteral("statusTimer"));
    m_statusTimer.setInterval(CD_STATUS_INTERVAL_MS);
    connect(&m_statusTimer, &QTimer::timeout, this, [this] { RefreshStatusLine(); });

    // The settings: the default is added when missing and the file saved at every start.
    // The edit shows the port as read, one outside 1 to 65535 included (PLAY refuses it);
    // a line on standard error says what the file held instead of a port.
    {
        CSettingsStore store;
        OpenSection(SF_SECTION, store);
        AddCollectorDefaults(store);
        store.Save();
        SPortSetting setting;
        CByteString failure;
        if (!ReadPortSetting(store, setting, failure)) {
            std::fprintf(stderr, "Tarvex collector: %s\n", failure.Text());
        }
        m_port = setting.port;
    }
    m_icon = LoadAppIcon();
}

CCollectorDlg::~CCollectorDlg() {
    DestroyWindow();
}

QIcon CCollectorDlg::LoadAppIcon() {
    Q_INIT_RESOURCE(collector);  // the icons live in a static library's resources
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/collector_16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/icons/collector_32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/icons/collector_48.png"), QSize(48, 48));
    return icon;
}

void CCollectorDlg::OpenWindow() {
    OnInitDialog();
    show();
    // Showing a dialog makes its first button the default; this window has none.
    m_playButton->setDefault(false);
    m_stopButton->setDefault(false);
    activateWindow();
    m_portEdit->setFocus();
}

void CCollectorDlg::DestroyWindow() {
    if (m_destroyed) {
        return;
    }
    m_destroyed = true;
    OnDestroy();
    QDialog::hide();
}

void CCollectorDlg::EndDialog(int result) {
    QDialog::done(result);
}

int CCollectorDlg::WriteLastWorkbook() {
    m_workbook.Abandon();     // a refresh still under way is redone here, whole
    m_workbookWriter.Stop();  // from here the workbook is this thread's
    if (m_workbook.WorkbookPath().Length() == 0) {
        // The window never opened (a stop signal came first).
        m_workbook.BindToDayStore(CModulePath().GetFolder());
    }
    const int written = m_workbook.WriteIfChanged(std::chrono::steady_clock::now() +
                                                  std::chrono::seconds(WB_FINAL_WRITE_SECONDS));
    m_workbook.Close();
    return written;
}

int CCollectorDlg::OnInitDialog() {
    m_workbook.BindToDayStore(CModulePath().GetFolder());
    UpdateData(0);
    setWindowIcon(m_icon);
    AddTrayIcon();
    SetTimer(CD_TIMER_TRAY);
    RefreshStatusLine();
    m_statusTimer.start();
    return 1;
}

void CCollectorDlg::OnPlay() {
    StopListening();
    SetListenerSink(static_cast<IListenerSink*>(this));
    // A text that is no number keeps the previous port, as the exchange always did; a
    // number outside the port range is refused, and so is a kept port outside it (a
    // settings file that could not be read leaves 0), so nothing listens on a port the
    // operator did not mean.
    if (ExchangePort() == PX_OUT_OF_RANGE || !IsListeningPort(m_port)) {
        return;
    }
    if (!Listen(static_cast<unsigned short>(m_port & 0xFFFF), nullptr)) {
        return;  // the port is taken or cannot be bound: the window stays Stopped
    }
    {
        CSettingsStore store;
        OpenSection(SF_SECTION, store);
        store.Set(CS_KEY_SERVER_PORT, CTypedValue(m_port));
        store.Save();
    }
    const bool hadFocus = m_playButton->hasFocus();
    m_portEdit->setEnabled(false);
    m_playButton->hide();
    m_stopButton->show();
    if (hadFocus) {
        m_stopButton->setFocus();  // keeps the keyboard in the window
    }
    SetTimer(CD_TIMER_HIDE);
}

void CCollectorDlg::OnStop() {
    KillTimer(CD_TIMER_HIDE);
    StopListening();  // returns when every connection has ended
    const bool hadFocus = m_stopButton->hasFocus();
    m_portEdit->setEnabled(true);
    m_stopButton->hide();
    m_playButton->show();
    if (hadFocus) {
        m_playButton->setFocus();
    }
    // Every row is stored now: a refresh under way may lack the last ones, so it gives way
    // to a write of all of them, in the background (the window goes on meanwhile).
    m_workbook.Abandon();
    m_workbookWriter.Request(CWorkbookWorker::WW_WRITE_IF_CHANGED);
}

void CCollectorDlg::OnOK() {
    if (IsListening()) {
        HideToTray();
        KillTimer(CD_TIMER_HIDE);
        return;
    }
    if (!UpdateData(1)) {
        return;  // the message has been shown; the dialog stays
    }
    QDialog::accept();
}

void CCollectorDlg::OnCancel() {
    if (IsListening()) {
        HideToTray();
        KillTimer(CD_TIMER_HIDE);
        return;
    }
    QDialog::reject();
}

void CCollectorDlg::OnTimer(int id) {
    if (id == CD_TIMER_TRAY) {
        RefreshTrayIcon();
        m_workbookWriter.Request(CWorkbookWorker::WW_REFRESH);
    } else if (id == CD_TIMER_HIDE) {
        KillTimer(CD_TIMER_HIDE);
        OnOK();
    }
}

void CCollectorDlg::OnTrayNotify(QSystemTrayIcon::ActivationReason reason) {
    // The first press of a double click comes as Trigger and has brought the window back.
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context) {
        return;
    }
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    setFocus();
    SetTimer(CD_TIMER_HIDE);
}

void CCollectorDlg::OnDestroy() {
    KillTimer(CD_TIMER_TRAY);
    KillTimer(CD_TIMER_HIDE);
    m_statusTimer.stop();
    StopListening();
    // The program's last write comes after the writer has stopped; one under way now is
    // not waited for.
    m_workbook.Abandon();
    m_workbookWriter.Stop();
    RemoveTrayIcon();
}

void CCollectorDlg::AddTrayIcon() {
    RemoveTrayIcon();
    m_trayData = new QSystemTrayIcon(LoadAppIcon(), this);
    m_trayData->setObjectName(QStringLiteral("trayIcon"));
    m_trayData->setToolTip(QString());
    connect(m_trayData, &QSystemTrayIcon::activated, this, &CCollectorDlg::OnTrayNotify);
    m_trayData->show();
}

void CCollectorDlg::RefreshTrayIcon() {
    if (m_trayData == nullptr) {
        return;  // modifying an icon that is not there changes nothing
    }
    m_trayData->setIcon(LoadAppIcon());
    m_trayData->setToolTip(QString::fromLatin1(CD_TOOLTIP).left(CD_TOOLTIP_LIMIT));
}

void CCollectorDlg::RefreshStatusLine() {
    const QString text = FitStatusLine(Facts(), m_statusLine->fontMetrics(), m_statusLine->width());
    if (m_statusLine->text() != text) {
        m_statusLine->setText(text);
    }
}

QString CCollectorDlg::FitStatusLine(const SCollectorFacts& facts, const QFontMetrics& metrics,
                                     int width) {
    QString text;
    for (const int form : {CS_LINE_FULL, CS_LINE_COMPACT}) {
        CByteString line;
        FormatStatusLine(facts, line, form);
        text = QString::fromUtf8(line.Text(), static_cast<int>(line.Length()));
        if (metrics.horizontalAdvance(text) <= width) {
            return text;
        }
    }
    return metrics.elidedText(text, Qt::ElideRight, width);
}

void CCollectorDlg::RemoveTrayIcon() {
    if (m_trayData != nullptr) {
        m_trayData->hide();
        delete m_trayData;
        m_trayData = nullptr;
    }
}

int CCollectorDlg::UpdateData(int save) {
    if (!save) {
        m_portEdit->setText(QString::number(m_port));
        return 1;
    }
    return ExchangePort() == PX_TAKEN ? 1 : 0;
}

int CCollectorDlg::ExchangePort() {
    const QString text = m_portEdit->text().trimmed();
    // Digits only (the edit's validator sees to that); more than ten are out of range
    // anyway, so the loop is bounded and the value cannot overflow.
    int64_t value = 0;
    int digits = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            digits = -1;
            break;
        }
        if (++digits > 10) {
            break;
        }
        value = value * 10 + (c.unicode() - '0');
    }
    if (digits <= 0) {
        ReportMessage(CD_NOT_A_NUMBER, CD_CHECK_CAPTION, MB_OK_ONLY);
        return PX_NOT_A_NUMBER;
    }
    if (digits > 10 || !IsListeningPort(value)) {
        char message[64];
        std::snprintf(message, sizeof message, CD_PORT_RANGE, CS_PORT_MIN, CS_PORT_MAX);
        ReportMessage(message, CD_CHECK_CAPTION, MB_OK_ONLY);
        return PX_OUT_OF_RANGE;
    }
    m_port = static_cast<int32_t>(value);
    return PX_TAKEN;
}

void CCollectorDlg::accept() {
    OnOK();
}

void CCollectorDlg::reject() {
    OnCancel();
}

void CCollectorDlg::keyPressEvent(QKeyEvent* event) {
    const bool plain = event->modifiers() == Qt::NoModifier ||
                       (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // Without a default button, Enter is the dialog's OK command.
        event->accept();
        OnOK();
        return;
    }
    QDialog::keyPressEvent(event);  // Escape: reject, that is OnCancel
}

int CCollectorDlg::HasNotificationArea() {
    return QSystemTrayIcon::isSystemTrayAvailable() ? 1 : 0;
}

void CCollectorDlg::HideToTray() {
    if (HasNotificationArea()) {
        hide();
    } else {
        // Without a notification area a hidden window could never be found again.
        showMinimized();
    }
}

void CCollectorDlg::SetTimer(int id) {
    if (QTimer* timer = TimerOf(id)) {
        timer->start();  // a running timer starts over, as setting it again always did
    }
}

void CCollectorDlg::KillTimer(int id) {
    if (QTimer* timer = TimerOf(id)) {
        timer->stop();
    }
}

QTimer* CCollectorDlg::TimerOf(int id) {
    return id == CD_TIMER_TRAY ? &m_trayTimer : id == CD_TIMER_HIDE ? &m_hideTimer : nullptr;
}

const QTimer* CCollectorDlg::TimerOf(int id) const {
    return id == CD_TIMER_TRAY ? &m_trayTimer : id == CD_TIMER_HIDE ? &m_hideTimer : nullptr;
}

int CCollectorDlg::IsTimerSet(int id) const {
    const QTimer* timer = TimerOf(id);
    return timer != nullptr && timer->isActive() ? 1 : 0;
}

int CCollectorDlg::TimerInterval(int id) const {
    const QTimer* timer = TimerOf(id);
    return timer != nullptr ? timer->interval() : 0;
}
