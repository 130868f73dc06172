// The day page of the collector window program: served from PLAY until STOP (and PLAY again),
// on the port that PAGE_PORT names, and not at all without that setting. The window's
// decisions are the window core's, so the core stands in for either window here.
#include <gtest/gtest.h>

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "collector/core/window/collector_window_core.h"
#include "collector/web/window_page.h"
#include "foundation/module_path.h"
#include "foundation/tcp_socket.h"
#include "tests/support/odbc_fixture.h"
#include "tests/support/test_port.h"

namespace {

CWinsockStartup theStartup;

class CWindowPageTest : public CDayStoreTest {
  protected:
    void SetUp() override {
        CDayStoreTest::SetUp();
        CModulePath::SetFolderOverride(folder_.c_str());
    }
    void TearDown() override {
        CModulePath::SetFolderOverride(nullptr);
        CDayStoreTest::TearDown();
    }
    void PrepareSettings(const std::string& text) {
        std::filesystem::create_directories(folder_ + "/settings");
        std::ofstream(folder_ + "/settings/Tarvex_Data.$$$", std::ios::binary) << text;
    }
};

// The status of GET / on the page's port; 0 when nothing answered.
int PageStatus(uint16_t port) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2, 0);
    client.set_read_timeout(5, 0);
    const auto answer = client.Get("/");
    return answer ? answer->status : 0;
}

}  // namespace

TEST_F(CWindowPageTest, ThePageIsServedWhileTheWindowListensAndNotWithoutItsPort) {
    const uint16_t port = TestListenPort();
    const uint16_t pagePort = TestListenPort();
    ASSERT_NE(port, 0);
    ASSERT_NE(pagePort, 0);
    ASSERT_NE(port, pagePort);
    for (const bool withPort : {true, false}) {
        SCOPED_TRACE(withPort ? "PAGE_PORT set" : "no PAGE_PORT");
        PrepareSettings("SERVER_PORT=" + std::to_string(port) + "\r\n" +
                        (withPort ? "PAGE_PORT=" + std::to_string(pagePort) + "\r\n" : ""));
        ASSERT_EQ(OpenDayStore(config_), 1);
        {
            CCollectorWindowCore core;
            CWindowDayPage page(core);
            core.SetListeningWatcher(&page);
            ASSERT_EQ(core.StartWriting(), 1);
            EXPECT_EQ(PageStatus(pagePort), 0) << "served before PLAY";
            ASSERT_EQ(core.Play(std::to_string(port).c_str()), 1);
            EXPECT_EQ(PageStatus(pagePort), withPort ? 200 : 0);
            core.StopPlaying();
            EXPECT_EQ(PageStatus(pagePort), 0) << "served after STOP";
            ASSERT_EQ(core.Play(std::to_string(port).c_str()), 1);
            EXPECT_EQ(PageStatus(pagePort), withPort ? 200 : 0) << "not served after PLAY again";
            core.Shutdown();
            EXPECT_EQ(PageStatus(pagePort), 0) << "served after the window's end";
            core.SetListeningWatcher(nullptr);
            core.StopWriting();
        }
        CloseDayStore();
    }
}
