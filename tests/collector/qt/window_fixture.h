// Fixtures of the collector window's tests: a temporary executable folder (through the
// module-path seam) whose settings file a case may prepare, the day store opened over it,
// and the window made on demand. The message reporter records; the tray's presence is a
// seam. GUI thread only; every wait is bounded.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "collector/qt/collector_dlg.h"
#include "foundation/module_path.h"
#include "tests/support/collector_fixture.h"
#include "tests/support/odbc_fixture.h"
#include "tests/test_port.h"

// The window with the desktop's notification area decided by the test.
class CTestCollectorDlg : public CCollectorDlg {
  public:
    int trayAvailable = 1;

  protected:
    int HasNotificationArea() override { return trayAvailable; }
};

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteWholeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

class CWindowTest : public CDayStoreTest {
  protected:
    void SetUp() override {
        CDayStoreTest::SetUp();
        CModulePath::SetFolderOverride(folder_.c_str());
    }
    void TearDown() override {
        dlg_.reset();  // stops listening, so every connection ends before the store closes
        CModulePath::SetFolderOverride(nullptr);
        CDayStoreTest::TearDown();
    }

    std::string SettingsFile() const { return folder_ + "/settings/Tarvex_Data.$$$"; }
    void PrepareSettings(const std::string& text) {
        std::filesystem::create_directories(folder_ + "/settings");
        WriteWholeFile(SettingsFile(), text);
    }
    static std::string PortLine(int port) { return "SERVER_PORT=" + std::to_string(port) + "\r\n"; }

    // Opens the store and the window, as the start-up does.
    void OpenWindow(int trayAvailable = 1) {
        ASSERT_EQ(OpenDayStore(config_), 1);
        dlg_ = std::make_unique<CTestCollectorDlg>();
        dlg_->trayAvailable = trayAvailable;
        ASSERT_EQ(dlg_->StartWriting(), 1);
        dlg_->OpenWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get(), 5000));
    }

    QLineEdit* Edit() const { return dlg_->findChild<QLineEdit*>("portEdit"); }
    QPushButton* Play() const { return dlg_->findChild<QPushButton*>("playButton"); }
    QPushButton* Stop() const { return dlg_->findChild<QPushButton*>("stopButton"); }
    QTimer* HideTimer() const { return dlg_->findChild<QTimer*>("hideTimer"); }
    QTimer* TrayTimer() const { return dlg_->findChild<QTimer*>("trayTimer"); }
    QLabel* StatusLine() const { return dlg_->findChild<QLabel*>("statusLine"); }

    // Types text into the emptied port edit, as the operator would.
    void TypePort(const std::string& text) {
        Edit()->clear();
        QTest::keyClicks(Edit(), QString::fromStdString(text));
    }
    void ClickPlay() { QTest::mouseClick(Play(), Qt::LeftButton); }
    void ClickStop() { QTest::mouseClick(Stop(), Qt::LeftButton); }
    // Fires a timer's timeout now, as its interval running out would.
    static void Fire(QTimer* timer) { QMetaObject::invokeMethod(timer, "timeout"); }

    // Starts listening on a free port through the edit and PLAY; the port, 0 on failure.
    int PlayOnFreePort() {
        const int port = TestListenPort();
        TypePort(std::to_string(port));
        ClickPlay();
        return dlg_->IsListening() ? port : 0;
    }

    std::unique_ptr<CTestCollectorDlg> dlg_;
};
