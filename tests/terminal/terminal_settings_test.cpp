// The terminal's start-up settings: defaults added and saved, values read as the screen
// and the request line will use them, in an executable folder of the test's own.
#include "terminal/core/terminal_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fake_collector.h"
#include "foundation/module_path.h"
#include "tests/support/held_file.h"

namespace {

// Runs ReadTerminalSettings on a settings file in a folder of the test's own and checks both the
// values it hands back and the file it leaves behind. Every test starts with a
// CFolderAsExecutable, which makes that folder the executable's until the end of the scope, so the
// reader looks there. The rows of kCases feed one parameterised test; two more take a file held by
// another and a settings folder that cannot be opened. Destroying one CFolderAsExecutable clears
// the override outright, so two must not be alive together.
class CFolderAsExecutable {
  public:
    CFolderAsExecutable() { CModulePath::SetFolderOverride(folder.Path().c_str()); }
    // The body runs before the folder member is destroyed, so the override is cleared while its
    // folder still exists.
    ~CFolderAsExecutable() { CModulePath::SetFolderOverride(nullptr); }
    CTestFolder folder;
};

// A row may stop after serialPort: it then expects rowHeader 0 and a valid port.
struct SettingsCase {
    const char* name;
    const char* fileBefore;  // null: no settings folder at all
    const char* fileAfter;
    const char* address;
    uint16_t port;
    int16_t deviceId;
    const char* serialPort;
    int rowHeader = 0;
    int portValid = 1;  // SERVER_PORT is a port; serverPortText is then as the file writes it
};

// Missing keys are appended in the order address, port, device. A space before the equals sign
// hides a key: "SERVER_PORT = 6000" stays in the file, yet 5050 is appended and read. Saving that
// file drops the blank line and "just a note" but keeps the line starting with a semicolon. A port
// of 70000 is above 65535 and reads as 0, not valid; device 40000 wraps to 40000 - 65536 = -25536.
const SettingsCase kCases[] = {
    {"FirstStartWritesTheThreeDefaults", nullptr,
     "SERVER_IP=localhost\r\nSERVER_PORT=5050\r\nDEVICE_ID=0\r\n", "localhost", 5050, 0, ""},
    {"MissingDeviceIdIsAddedAndTheOthersKept", "SERVER_IP=10.0.0.5\r\nSERVER_PORT=6000\r\n",
     "SERVER_IP=10.0.0.5\r\nSERVER_PORT=6000\r\nDEVICE_ID=0\r\n", "10.0.0.5", 6000, 0, ""},
    {"LettersAfterThePortDigitsAreIgnored",
     "SERVER_IP=host\r\nSERVER_PORT=6000abc\r\nDEVICE_ID=3\r\n",
     "SERVER_IP=host\r\nSERVER_PORT=6000abc\r\nDEVICE_ID=3\r\n", "host", 6000, 3, ""},
    {"HandEditedFileKeepsCommentsAndGainsThePort",
     ";terminal 2\r\nSERVER_IP=localhost\r\nSERVER_PORT = 6000\r\njust a note\r\n\r\n"
     "DEVICE_ID=7;shelf 3\r\n",
     ";terminal 2\r\nSERVER_IP=localhost\r\nSERVER_PORT = 6000\r\nDEVICE_ID=7;shelf 3\r\n"
     "SERVER_PORT=5050\r\n",
     "localhost", 5050, 7, ""},
    {"APortPastSixteenBitsIsNoPortAndADeviceKeepsItsLowBits",
     "SERVER_IP=h\r\nSERVER_PORT=70000\r\nDEVICE_ID=40000\r\n",
     "SERVER_IP=h\r\nSERVER_PORT=70000\r\nDEVICE_ID=40000\r\n", "h", 0, -25536, "", 0, 0},
    {"APortOfNoNumberIsNoPort", "SERVER_IP=h\r\nSERVER_PORT=port\r\nDEVICE_ID=1\r\n",
     "SERVER_IP=h\r\nSERVER_PORT=port\r\nDEVICE_ID=1\r\n", "h", 0, 1, "", 0, 0},
    {"PortZeroIsNoPort", "SERVER_IP=h\r\nSERVER_PORT=0\r\nDEVICE_ID=1\r\n",
     "SERVER_IP=h\r\nSERVER_PORT=0\r\nDEVICE_ID=1\r\n", "h", 0, 1, "", 0, 0},
    {"PortAboveSignedRangeStaysUnsigned", "SERVER_IP=h\r\nSERVER_PORT=40000\r\nDEVICE_ID=x\r\n",
     "SERVER_IP=h\r\nSERVER_PORT=40000\r\nDEVICE_ID=x\r\n", "h", 40000, 0, ""},
    {"SerialPortIsReadButNeverAdded", "SERIAL_PORT=/dev/ttyACM0\r\n",
     "SERIAL_PORT=/dev/ttyACM0\r\nSERVER_IP=localhost\r\nSERVER_PORT=5050\r\nDEVICE_ID=0\r\n",
     "localhost", 5050, 0, "/dev/ttyACM0"},
    {"RowHeaderIsReadButNeverAdded", "ROW_HEADER=1\r\n",
     "ROW_HEADER=1\r\nSERVER_IP=localhost\r\nSERVER_PORT=5050\r\nDEVICE_ID=0\r\n", "localhost",
     5050, 0, "", 1},
    {"RowHeaderZeroLeavesItOff", "ROW_HEADER=0\r\nSERVER_IP=h\r\nSERVER_PORT=1\r\nDEVICE_ID=2\r\n",
     "ROW_HEADER=0\r\nSERVER_IP=h\r\nSERVER_PORT=1\r\nDEVICE_ID=2\r\n", "h", 1, 2, "", 0},
};

class TerminalSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(TerminalSettings, AreDefaultedSavedAndRead) {
    const SettingsCase& c = GetParam();
    CFolderAsExecutable exe;
    if (c.fileBefore != nullptr)
        exe.folder.WriteSettings(c.fileBefore);

    STerminalSettings settings;
    // Stale values go in first, so a row without SERIAL_PORT or ROW_HEADER passes only if the read
    // resets these fields to empty and 0.
    settings.serialPort = "left over";
    settings.rowHeader = 5;
    EXPECT_EQ(ReadTerminalSettings(settings), 1);

    EXPECT_EQ(exe.folder.ReadSettings(), c.fileAfter);
    EXPECT_STREQ(settings.serverAddress.Text(), c.address);
    EXPECT_EQ(settings.serverPort, c.port);
    EXPECT_EQ(settings.deviceId, c.deviceId);
    EXPECT_STREQ(settings.serialPort.Text(), c.serialPort);
    EXPECT_EQ(settings.rowHeader, c.rowHeader);
    EXPECT_EQ(settings.serverPortValid, c.portValid);
}

// GoogleTest wants these names unique and without spaces or punctuation, which binds the name of a
// new row.
INSTANTIATE_TEST_SUITE_P(Cases, TerminalSettings, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Another program holds the file as the terminal starts and lets go a second later: the
// start waits and reads it.
TEST(TerminalSettingsHeld, AFileHeldForAMomentAtStartIsWaitedForAndRead) {
    CFolderAsExecutable exe;
    const char* file = "SERVER_IP=10.0.0.5\r\nSERVER_PORT=6000\r\nDEVICE_ID=4\r\n";
    exe.folder.WriteSettings(file);
    CHeldFile holder(exe.folder.SettingsFile(), std::chrono::milliseconds(1000));
    // If the file were not held by now, the test could pass without any waiting.
    ASSERT_EQ(holder.IsHeld(), 1);
    STerminalSettings settings;
    EXPECT_EQ(ReadTerminalSettings(settings), 1);
    EXPECT_STREQ(settings.serverAddress.Text(), "10.0.0.5");
    EXPECT_EQ(settings.serverPort, 6000);
    EXPECT_EQ(settings.deviceId, 4);
    EXPECT_EQ(exe.folder.ReadSettings(), file);
}

TEST(TerminalSettingsFailure, UnopenableSectionReadsEveryKeyAsZeroAndWritesNothing) {
    CFolderAsExecutable exe;
    // A plain file where the settings folder belongs: the section cannot be opened.
    {
        // The inner block closes the stream, so the file is complete before the read.
        std::ofstream blocker(exe.folder.Path() + "/settings");
        blocker << "not a folder";
    }

    STerminalSettings settings;
    EXPECT_EQ(ReadTerminalSettings(settings), 0);
    // The address becomes the text "0", while the serial port comes back empty.
    EXPECT_STREQ(settings.serverAddress.Text(), "0");
    EXPECT_EQ(settings.serverPort, 0);
    EXPECT_EQ(settings.deviceId, 0);
    EXPECT_EQ(settings.serialPort.Length(), 0u);
    EXPECT_EQ(settings.rowHeader, 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(exe.folder.Path() + "/settings"));
}

}  // namespace
