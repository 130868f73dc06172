#include "collector/core/collector_settings.h"

#include <cstdio>

#include "foundation/settings.h"
#include "foundation/typed_value.h"

namespace {

// The number that an integer setting's text gives (sign, then digits up to the first other
// character), or 0 with fits 0 when it lies outside 32 bits.
int32_t NumberOf(const CByteString& text, int& fits) {
    const char* c = text.Text();
    const char* end = c + text.Length();
    int negative = 0;
    if (c < end && (*c == '+' || *c == '-')) {
        negative = *c == '-';
        ++c;
    }
    // Bounded by the text; the magnitude stops growing once it is past any 32-bit value.
    constexpr uint64_t kBeyond = uint64_t{1} << 32;
    uint64_t magnitude = 0;
    for (; c < end && *c >= '0' && *c <= '9'; ++c) {
        if (magnitude < kBeyond) {
            magnitude = magnitude * 10 + static_cast<uint64_t>(*c - '0');
        }
    }
    const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
    fits = magnitude <= limit ? 1 : 0;
    if (!fits) {
        return 0;
    }
    const int64_t value =
        negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return static_cast<int32_t>(value);
}

}  // namespace

int AddCollectorDefaults(CSettingsStore& store) {
    return store.AddDefault(CS_KEY_SERVER_PORT, CTypedValue(CS_DEFAULT_SERVER_PORT));
}

int IsListeningPort(int64_t value) {
    return value >= CS_PORT_MIN && value <= CS_PORT_MAX ? 1 : 0;
}

int ReadPortSetting(const CSettingsStore& store, SPortSetting& setting, CByteString& failure) {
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
    int fits = 0;
    setting.port = NumberOf(setting.written, fits);
    setting.valid = fits && IsListeningPort(setting.port);
    if (!setting.valid) {
        char range[48];
        std::snprintf(range, sizeof range, "\" is not a port (%d to %d)", CS_PORT_MIN, CS_PORT_MAX);
        failure.AppendText(CS_KEY_SERVER_PORT);
        failure.AppendText(" \"");
        failure.AppendString(setting.written);
        failure.AppendText(range);
    }
    return setting.valid;
}
