/*
 * Registers the default listening port in a settings store and reads the port back as written
 * text, number and verdict. A failed read also leaves a line naming the key and the reason.
 */
#include "collector/core/collector_settings.h"

#include <cstdio>

#include "foundation/settings.h"
#include "foundation/typed_value.h"

int AddCollectorDefaults(CSettingsStore& store) {
    return store.AddDefault(CS_KEY_SERVER_PORT, CTypedValue(CS_DEFAULT_SERVER_PORT));
}

int IsListeningPort(int64_t value) {
    return value >= CS_PORT_MIN && value <= CS_PORT_MAX ? 1 : 0;
}

int ReadPortSetting(const CSettingsStore& store, SPortSetting& setting, CByteString& failure) {
    // Reset first, so nothing from an earlier read survives an early return.
    setting = SPortSetting();
    failure.Clear();
    if (!store.IsBound()) {
        failure.AppendText(CS_KEY_SERVER_PORT);
        failure.AppendText(" cannot be read: the settings file is not open");
        return 0;
    }
    if (!store.Find(CS_KEY_SERVER_PORT, setting.written)) {
        failure.AppendText(CS_KEY_SERVER_PORT);
        failure.AppendText(" is missing from the settings file");
        return 0;
    }
    setting.valid = ReadPortText(setting.written, setting.port);
    if (!setting.valid) {
        char range[48];
        // Closes the quote opened before the value: 70000 gives SERVER_PORT "70000" is not a port
        // (1 to 65535).
        std::snprintf(range, sizeof range, "\" is not a port (%d to %d)", CS_PORT_MIN, CS_PORT_MAX);
        failure.AppendText(CS_KEY_SERVER_PORT);
        failure.AppendText(" \"");
        failure.AppendString(setting.written);
        failure.AppendText(range);
    }
    return setting.valid;
}
