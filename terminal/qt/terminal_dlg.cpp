#include "terminal/qt/terminal_dlg.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>

#include "foundation/cp1251.h"
#include "foundation/format.h"
#include "foundation/qt/dialog_units.h"
#include "foundation/tcp_socket.h"

namespace {

// Windows-1251 bytes to display text; CR LF line ends become line breaks, and a CR that a
// scanner put at the end of a barcode is not drawn.
QString DisplayText(const char* bytes, uint32_t length) {
    QString text = QString::fromStdString(Cp1251ToUtf8({bytes, length}));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.remove(QChar('\r'));
    return text;
}

// QLineEdit's own limit, for a dialogue that sets none.
constexpr int TD_ENTRY_MAX_LENGTH = 32767;

// The X key symbol Clear. Qt delivers it as Key_Delete, which an entry box takes as
// "delete the selection"; the keypad's 5 without NumLock (KP_Begin) comes as Key_Clear.
constexpr quint32 TD_KEYSYM_CLEAR = 0xFF0B;

bool IsClearKey(const QKeyEvent* key) {
    return key->key() == Qt::Key_Clear || key->nativeVirtualKey() == TD_KEYSYM_CLEAR;
}

// The screen: its lines follow each other at the font's height, the unit its size was
// taken from (80 dialog units are ten heights), so ten whole lines fit. A plain label
// would leave the font's leading between them and show nine.
class CScreenLabel : public QLabel {
  public:
    explicit CScreenLabel(QWidget* parent) : QLabel(parent) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(palette().color(foregroundRole()));
        const QFontMetrics metrics(font());
        const QRect area = contentsRect();
        int top = area.top();
        // Bounded by the text's lines; those below the screen are not drawn.
        for (const QString& line : text().split(QChar('\n'))) {
            if (top >= area.bottom()) {
                break;
            }
            painter.drawText(area.left(), top + metrics.ascent(), line);
            top += metrics.height();
        }
    }
};

}  // namespace

CTerminalDlg::CTerminalDlg(CTcpChannel& channel, CBarcodeSource& reader, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint), m_dialogue(channel, &reader) {
    BuildControls();
    qApp->installEventFilter(this);
}

CTerminalDlg::~CTerminalDlg() {
    qApp->removeEventFilter(this);
    OnDestroy();
}

void CTerminalDlg::BuildControls() {
    setObjectName(QStringLiteral("terminalDlg"));
    setWindowTitle(QString::fromLatin1(TD_WINDOW_TITLE));
    QFont font(QString::fromLatin1(TD_SCREEN_FONT), TD_SCREEN_FONT_POINTS);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    setFont(font);

    // Only the dialog's own background is teal; the controls keep the usual colours, so
    // the screen is the usual window grey with black text inside the teal frame. Each
    // role is set explicitly, or the children would inherit the teal.
    QPalette standard = QApplication::palette();
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto r = static_cast<QPalette::ColorRole>(role);
        if (r == QPalette::NoRole)
            continue;
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            standard.setColor(group, r, standard.color(group, r));
        }
    }
    QPalette teal = palette();
    teal.setColor(QPalette::Window,
                  QColor(TD_BACKGROUND_RED, TD_BACKGROUND_GREEN, TD_BACKGROUND_BLUE));
    setPalette(teal);
    setAutoFillBackground(true);

    const CDialogUnits layout(font);
    setFixedSize(layout.ToPixels(TD_DIALOG_WIDTH_DU, TD_DIALOG_HEIGHT_DU));

    m_entryBox = new QLineEdit(this);
    m_entryBox->setObjectName(QStringLiteral("m_entryBox"));
    m_entryBox->setGeometry(layout.ToPixels(2, 84, 118, 14));
    m_entryBox->setFrame(false);
    m_entryBox->setAlignment(Qt::AlignCenter);
    m_entryBox->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_entryBox));
    m_entryBox->setPalette(standard);
    m_entryBox->setVisible(false);

    m_screen = new CScreenLabel(this);
    m_screen->setObjectName(QStringLiteral("m_screen"));
    m_screen->setGeometry(layout.ToPixels(2, 3, 118, 80));
    m_screen->setTextFormat(Qt::PlainText);
    m_screen->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_screen->setWordWrap(false);
    m_screen->setPalette(standard);
    m_screen->setAutoFillBackground(true);

    m_enterButton = new QPushButton(QStringLiteral("ВВОД\n(ENTER)"), this);
    m_enterButton->setObjectName(QStringLiteral("enterButton"));
    m_enterButton->setGeometry(layout.ToPixels(2, 99, 55, 27));
    m_cancelButton = new QPushButton(QStringLiteral("ОТМЕНА\n(ESC)"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setGeometry(layout.ToPixels(64, 99, 55, 27));
    for (QPushButton* button : {m_enterButton, m_cancelButton}) {
        button->setPalette(standard);
        button->setAutoDefault(false);  // neither key is the default button
        button->setDefault(false);
    }
    connect(m_enterButton, &QPushButton::clicked, this, &CTerminalDlg::OnEnterKey);
    connect(m_cancelButton, &QPushButton::clicked, this, &CTerminalDlg::OnCancelKey);

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->geometry().topLeft());
    } else {
        move(0, 0);
    }
}

void CTerminalDlg::OnInitDialog() {
    m_dialogue.RefreshScreen();
    RefreshScreen();  // the idle banner, before anything can fail or wait
    m_dialogue.Start(this);
}

void CTerminalDlg::RefreshScreen() {
    const CByteString& screen = m_dialogue.ScreenText();
    m_screenText = DisplayText(screen.Text(), screen.Length());
    m_screen->setText(m_screenText);

    m_entryBox->setVisible(m_dialogue.IsEntryVisible() != 0);
    const bool held = m_dialogue.IsEntryEnabled() != 0;
    m_entryBox->setEnabled(held);
    const uint32_t limit = m_dialogue.EntryLimit();
    m_entryBox->setMaxLength(limit > 0 ? static_cast<int>(limit) : TD_ENTRY_MAX_LENGTH);
    const char* entryText = m_dialogue.EntryText();
    m_entryBox->setText(DisplayText(entryText, TextLength(entryText)));
    if (held) {
        m_entryBox->setFocus(Qt::OtherFocusReason);
        m_entryBox->selectAll();  // typing replaces the offered quantity
    }
}

void CTerminalDlg::OnEnterKey() {
    CByteString entry;
    AppendBytes(entry, Utf8ToCp1251(m_entryBox->text().toStdString()));
    m_dialogue.SetEntryText(entry);
    m_dialogue.OnEnterKey();
    RefreshScreen();
}

void CTerminalDlg::OnCancelKey() {
    if (m_dialogue.OnCancelKey()) {
        reject();  // Idle: the dialog, and with it the program, ends
        return;
    }
    RefreshScreen();
}

void CTerminalDlg::OnCopyData() {
    if (m_destroyed)
        return;  // a notice queued just before the reader was closed
    if (m_dialogue.OnCopyData())
        RefreshScreen();
}

void CTerminalDlg::OnBarcodeReady() {
    QMetaObject::invokeMethod(this, &CTerminalDlg::OnCopyData, Qt::QueuedConnection);
}

bool CTerminalDlg::eventFilter(QObject* receiver, QEvent* event) {
    if (event->type() == QEvent::KeyPress &&
        PreTranslateMessage(receiver, static_cast<QKeyEvent*>(event))) {
        return true;
    }
    return QDialog::eventFilter(receiver, event);
}

bool CTerminalDlg::PreTranslateMessage(QObject* receiver, QKeyEvent* key) {
    // A key press reaches the application filter once for the window it arrives at and
    // again for the widget it is delivered to. Acting only at widgets of this dialog makes
    // one key-down one action; the action swallows the event, so it goes no further.
    if (receiver == nullptr || !receiver->isWidgetType() || m_destroyed)
        return false;
    if (static_cast<QWidget*>(receiver)->window() != this)
        return false;
    if (IsClearKey(key) || key->key() == Qt::Key_Escape) {
        OnCancelKey();
        return true;
    }
    // The keypad's Enter too, as the system's Return key code covers both.
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        OnEnterKey();
        return true;
    }
    return false;
}

void CTerminalDlg::done(int result) {
    QDialog::done(result);
    OnDestroy();
}

void CTerminalDlg::OnDestroy() {
    if (m_destroyed)
        return;
    m_destroyed = true;
    m_dialogue.Stop();
}
