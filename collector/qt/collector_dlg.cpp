#include "collector/qt/collector_dlg.h"

#include "collector/core/window/collector_window_template.h"
#include "foundation/qt/dialog_units.h"

#include <QCloseEvent>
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
    SetView(this);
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

    // The timers are children so tests can find them by name (and fire them); the core
    // sets their intervals as it starts them.
    m_trayTimer.setParent(this);
    m_trayTimer.setObjectName(QStringLiteral("trayTimer"));
    m_hideTimer.setParent(this);
    m_hideTimer.setObjectName(QStringLiteral("hideTimer"));
    m_hideTimer.setTimerType(Qt::PreciseTimer);
    m_statusTimer.setParent(this);
    m_statusTimer.setObjectName(QStringLiteral("statusTimer"));
    for (const int id : {CW_TIMER_TRAY, CW_TIMER_HIDE, CW_TIMER_STATUS}) {
        connect(TimerOf(id), &QTimer::timeout, this, [this, id] { OnTimer(id); });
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

int CCollectorDlg::OnInitDialog() {
    setWindowIcon(m_icon);
    OnWindowOpened();
    return 1;
}

void CCollectorDlg::OnPlay() {
    OnPlayClicked();
}

void CCollectorDlg::OnStop() {
    OnStopClicked();
}

void CCollectorDlg::OnOK() {
    OnOKCommand();
}

void CCollectorDlg::OnCancel() {
    OnCancelCommand();
}

void CCollectorDlg::OnTimer(int id) {
    OnTimerExpired(id);
}

void CCollectorDlg::OnTrayNotify(QSystemTrayIcon::ActivationReason reason) {
    // The first press of a double click comes as Trigger and has brought the window back.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) {
        OnTrayClicked();
    }
}

void CCollectorDlg::OnDestroy() {
    OnWindowDestroyed();
}

CByteString CCollectorDlg::PortText() {
    return CByteString(m_portEdit->text().toLatin1().constData());
}

void CCollectorDlg::ShowPort(int32_t port) {
    m_portEdit->setText(QString::number(port));
}

void CCollectorDlg::ShowListening() {
    const bool hadFocus = m_playButton->hasFocus();
    m_portEdit->setEnabled(false);
    m_playButton->hide();
    m_stopButton->show();
    if (hadFocus) {
        m_stopButton->setFocus();  // keeps the keyboard in the window
    }
}

void CCollectorDlg::ShowStopped() {
    const bool hadFocus = m_stopButton->hasFocus();
    m_portEdit->setEnabled(true);
    m_stopButton->hide();
    m_playButton->show();
    if (hadFocus) {
        m_playButton->setFocus();
    }
}

void CCollectorDlg::HideWindow() {
    hide();
}

void CCollectorDlg::MinimizeWindow() {
    showMinimized();
}

void CCollectorDlg::ShowWindowAgain() {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    setFocus();
}

void CCollectorDlg::SetTimer(int id, int intervalMs) {
    if (QTimer* timer = TimerOf(id)) {
        timer->setInterval(intervalMs);
        timer->start();  // a running timer starts over, as setting it again always did
    }
}

void CCollectorDlg::KillTimer(int id) {
    if (QTimer* timer = TimerOf(id)) {
        timer->stop();
    }
}

void CCollectorDlg::EndDialog(int ok) {
    QDialog::done(ok ? QDialog::Accepted : QDialog::Rejected);
}

int CCollectorDlg::StatusFits(const CByteString& line) {
    const QString text = QString::fromUtf8(line.Text(), static_cast<int>(line.Length()));
    return m_statusLine->fontMetrics().horizontalAdvance(text) <= m_statusLine->width() ? 1 : 0;
}

void CCollectorDlg::ShowStatus(const CByteString& line, int fitted) {
    const QString text = StatusText(line, fitted);
    if (m_statusLine->text() != text) {
        m_statusLine->setText(text);
    }
}

QString CCollectorDlg::StatusText(const CByteString& line, int fitted) const {
    const QString text = QString::fromUtf8(line.Text(), static_cast<int>(line.Length()));
    return fitted ? text
                  : m_statusLine->fontMetrics().elidedText(text, Qt::ElideRight,
                                                           m_statusLine->width());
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

int CCollectorDlg::AddTrayIcon(const char* tooltip) {
    RemoveTrayIcon();
    m_trayData = new QSystemTrayIcon(LoadAppIcon(), this);
    m_trayData->setObjectName(QStringLiteral("trayIcon"));
    m_trayData->setToolTip(QString::fromLatin1(tooltip).left(CW_TOOLTIP_LIMIT));
    connect(m_trayData, &QSystemTrayIcon::activated, this, &CCollectorDlg::OnTrayNotify);
    // Made even where the desktop has no notification area now: Qt shows it in one that
    // comes up later.
    m_trayData->show();
    return HasTrayIcon();
}

void CCollectorDlg::RefreshTrayIcon(const char* tooltip) {
    if (m_trayData == nullptr) {
        return;  // modifying an icon that is not there changes nothing
    }
    m_trayData->setIcon(LoadAppIcon());
    m_trayData->setToolTip(QString::fromLatin1(tooltip).left(CW_TOOLTIP_LIMIT));
}

void CCollectorDlg::RemoveTrayIcon() {
    if (m_trayData != nullptr) {
        m_trayData->hide();
        delete m_trayData;
        m_trayData = nullptr;
    }
}

int CCollectorDlg::HasTrayIcon() {
    return m_trayData != nullptr && HasNotificationArea() ? 1 : 0;
}

void CCollectorDlg::accept() {
    OnOK();
}

void CCollectorDlg::reject() {
    OnCancel();
}

void CCollectorDlg::closeEvent(QCloseEvent* event) {
    if (!isVisible()) {
        event->accept();
        return;
    }
    OnCloseBox();
    // Hidden into the tray or ended, the window has left the screen; minimised, it stays.
    if (isVisible()) {
        event->ignore();
    } else {
        event->accept();
    }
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

QTimer* CCollectorDlg::TimerOf(int id) {
    switch (id) {
        case CW_TIMER_TRAY:
            return &m_trayTimer;
        case CW_TIMER_HIDE:
            return &m_hideTimer;
        case CW_TIMER_STATUS:
            return &m_statusTimer;
        default:
            return nullptr;
    }
}
