#include "collector/ui/collector_dlg.h"

#include "foundation/ui/dialog_units.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace {

// The template: the dialog's size and each control's position and size, in dialog units.
struct SControlTemplate {
    int x, y, width, height;
};
constexpr SControlTemplate CD_PORT_EDIT = {CT_PORT_EDIT_RECT};
constexpr SControlTemplate CD_PORT_LABEL = {CT_PORT_LABEL_RECT};
constexpr SControlTemplate CD_BUTTON = {CT_BUTTON_RECT};
constexpr SControlTemplate CD_STATUS_LINE = {CT_STATUS_RECT};

QRect Place(const CDialogUnits& units, const SControlTemplate& control) {
    return units.ToPixels(control.x, control.y, control.width, control.height);
}

}  // namespace

CCollectorDlg::CCollectorDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QString::fromLatin1(CT_CAPTION));
    setFont(DialogFont());
    const CDialogUnits units(font());
    setFixedSize(units.ToPixels(CT_DLG_WIDTH, CT_DLG_HEIGHT));

    // Template order, which is also the tab order: edit, label, PLAY, STOP.
    m_portEdit = new QLineEdit(this);
    m_portEdit->setObjectName(QStringLiteral("portEdit"));
    m_portEdit->setGeometry(Place(units, CD_PORT_EDIT));
    m_portEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));

    m_portLabel = new QLabel(QString::fromLatin1(CT_PORT_LABEL), this);
    m_portLabel->setObjectName(QStringLiteral("portLabel"));
    m_portLabel->setGeometry(Place(units, CD_PORT_LABEL));
    m_portLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    m_playButton = new QPushButton(QString::fromLatin1(CT_PLAY), this);
    m_playButton->setObjectName(QStringLiteral("playButton"));
    m_stopButton = new QPushButton(QString::fromLatin1(CT_STOP), this);
    m_stopButton->setObjectName(QStringLiteral("stopButton"));
    for (QPushButton* button : {m_playButton, m_stopButton}) {
        button->setGeometry(Place(units, CD_BUTTON));
        // Neither is the default button, nor takes Enter when focused: Enter is the
        // dialog's OK command wherever the focus is (Space presses a focused button).
        button->setDefault(false);
        button->setAutoDefault(false);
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

int CCollectorDlg::OnInitDialog() {
    WindowOpened();
    UpdateData(0);
    setWindowIcon(m_icon);
    AddTrayIcon();
    SetTimer(CD_TIMER_TRAY);
    RefreshStatusLine();
    m_statusTimer.start();
    return 1;
}

void CCollectorDlg::OnPlay() {
    const int playing = Play(m_portEdit->text().toLatin1().constData());
    UpdateData(0);  // the port that is listened on, or would have been
    RefreshStatusLine();
    if (!playing) {
        return;  // the port is refused, taken or cannot be bound: the window stays Stopped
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
    StopPlaying();  // returns when every connection has ended
    const bool hadFocus = m_stopButton->hasFocus();
    m_portEdit->setEnabled(true);
    m_stopButton->hide();
    m_playButton->show();
    if (hadFocus) {
        m_playButton->setFocus();
    }
    RefreshStatusLine();
}

void CCollectorDlg::OnOK() {
    if (HidesOnClose()) {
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
    if (HidesOnClose()) {
        HideToTray();
        KillTimer(CD_TIMER_HIDE);
        return;
    }
    QDialog::reject();
}

void CCollectorDlg::OnTimer(int id) {
    if (id == CD_TIMER_TRAY) {
        RefreshTrayIcon();
        TrayTimerExpired();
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
    Shutdown();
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
    m_trayData->setToolTip(QString::fromLatin1(CT_TOOLTIP).left(CD_TOOLTIP_LIMIT));
}

void CCollectorDlg::RefreshStatusLine() {
    const QString text =
        FitStatusLine(Facts(), StatusNotice(), m_statusLine->fontMetrics(), m_statusLine->width());
    if (m_statusLine->text() != text) {
        m_statusLine->setText(text);
    }
}

QString CCollectorDlg::FitStatusLine(const SCollectorFacts& facts, const CByteString& notice,
                                     const QFontMetrics& metrics, int width) {
    CByteString line;
    const auto text = [&line] {
        return QString::fromUtf8(line.Text(), static_cast<int>(line.Length()));
    };
    const int fitted = CCollectorWindowCore::FitStatusLine(
        facts, notice,
        [&](const CByteString&) { return metrics.horizontalAdvance(text()) <= width; }, line);
    return fitted ? text() : metrics.elidedText(text(), Qt::ElideRight, width);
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
        m_portEdit->setText(QString::number(ChosenPort()));
        return 1;
    }
    return TakePortText(m_portEdit->text().toLatin1().constData()) == PT_TAKEN ? 1 : 0;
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
