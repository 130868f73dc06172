/*
 * Turns a message request from any thread into a modal QMessageBox and an MR_ answer. ShowMessage
 * settles the caption, then takes one of three paths: standard error without a QApplication, a
 * direct call on the GUI thread, or a blocking hop to that thread. Both GUI paths meet in
 * ShowOnGuiThread, which reads the shared answerer once per box.
 */
#include "foundation/qt/qt_message_reporter.h"

#include "foundation/cp1251.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QString>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

std::atomic<IMessageBoxAnswerer*> g_answerer{nullptr};

QString FromCp1251(const char* text) {
    if (text == nullptr) {
        return QString();
    }
    return QString::fromStdString(Cp1251ToUtf8(std::string_view(text, std::strlen(text))));
}

}  // namespace

void CQtMessageReporter::SetAnswerer(IMessageBoxAnswerer* answerer) {
    g_answerer.store(answerer);
}

int CQtMessageReporter::ShowMessage(const char* text, const char* caption, int buttons) {
    if (caption == nullptr || *caption == 0) {
        caption = QR_DEFAULT_CAPTION;
    }
    QCoreApplication* app = QCoreApplication::instance();
    // The cast fails for a null instance and also for a plain QCoreApplication, which cannot show
    // widgets.
    if (qobject_cast<QApplication*>(app) == nullptr) {
        std::fprintf(stderr, "%s: %s\n", caption, text != nullptr ? text : "");
        return MR_OK;
    }
    // A blocking queued call to the thread it is made from would deadlock, so the GUI thread calls
    // directly.
    if (QThread::currentThread() == app->thread()) {
        return ShowOnGuiThread(text, caption, buttons);
    }
    // A worker thread: the box must live on the GUI thread. The texts stay valid because
    // this thread waits until the box has been answered.
    int answer = MR_OK;
    QMetaObject::invokeMethod(
        app, [&] { answer = ShowOnGuiThread(text, caption, buttons); },
        Qt::BlockingQueuedConnection);
    return answer;
}

int CQtMessageReporter::ShowOnGuiThread(const char* text, const char* caption, int buttons) {
    QMessageBox box;
    box.setWindowTitle(FromCp1251(caption));
    box.setText(FromCp1251(text));
    if (buttons == MB_OK_CANCEL) {
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
    }
    box.setDefaultButton(QMessageBox::Ok);
    // With the box as context, the timer's call is dropped if the box is destroyed first.
    if (IMessageBoxAnswerer* answerer = g_answerer.load()) {
        // Runs inside the box's own event loop, so the answerer sees the box showing.
        QTimer::singleShot(0, &box, [answerer, &box] { answerer->Answer(box); });
    }
    const int pressed = box.exec();
    if (pressed == QMessageBox::Ok) {
        return MR_OK;
    }
    // Reached when the box ended without OK, for example by the reject() call in CStopSignalWatch;
    // an OK-only box still answers MR_OK.
    return buttons == MB_OK_CANCEL ? MR_CANCEL : MR_OK;
}
