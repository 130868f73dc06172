#include "terminal/core/terminal_settings.h"

#include <cstdio>

#include "foundation/format.h"
#include "foundation/settings.h"
#include "foundation/settings_file.h"
#include "foundation/typed_value.h"

int ReadTerminalSettings(STerminalSettings& settings) {
    // A file that another program holds is waited for a few seconds, with a line that says
    // so; one still held or unreadable is one line more, and every setting reads as 0.
    CSettingsStore store;
    CSectionWaitLine waiting("Tarvex terminal");
    int error = 0;  // the FE_ code of a failed open
    const int opened = OpenSection(SF_SECTION, store, &waiting, &error) != 0 ? 1 : 0;
    if (!opened) {
        std::fprintf(stderr, "Tarvex terminal: the settings file %s %s; going on without it\n",
                     SectionFilePath(SF_SECTION).Text(), SectionFailureText(error));
    }

    // Every start adds what is missing and writes the section back, so a first start
    // leaves a file the operator can edit.
    store.AddDefault(TS_KEY_SERVER_IP, CTypedValue(TS_DEFAULT_SERVER_IP));
    store.AddDefault(TS_KEY_SERVER_PORT, CTypedValue(TS_DEFAULT_SERVER_PORT));
    store.AddDefault(TS_KEY_DEVICE_ID, CTypedValue(TS_DEFAULT_DEVICE_ID));
    store.Save();

    settings.serverAddress.Clear();
    settings.serverAddress.AppendString(store.Get(TS_KEY_SERVER_IP, TV_TEXT).ToText());
    // A number outside 1 to 65535 is no port: taken as its low bits it would reach another
    // one. The text stays as written, for the screen.
    if (!store.Find(TS_KEY_SERVER_PORT, settings.serverPortText)) {
        settings.serverPortText = CByteString("0");
    }
    int32_t port = 0;
    settings.serverPortValid = ReadPortText(settings.serverPortText, port);
    settings.serverPort = settings.serverPortValid ? static_cast<uint16_t>(port) : 0;
    settings.deviceId = store.Get(TS_KEY_DEVICE_ID, TV_SHORT).ReadShort();
    store.Find(TS_KEY_SERIAL_PORT, settings.serialPort);
    CByteString rowHeader;
    settings.rowHeader =
        store.Find(TS_KEY_ROW_HEADER, rowHeader) && TextToInt(rowHeader.Text()) != 0 ? 1 : 0;
    return opened;
}
