/*
 * Reads the page's port, address and allowed addresses from the settings store and checks each
 * before it is accepted. A missing key is no error, while a malformed value returns 0 with a
 * failure text that names its key.
 */
#include "collector/web/page_settings.h"

#include <cstdio>

#include "collector/web/address_rules.h"
#include "foundation/format.h"
#include "foundation/settings.h"

namespace {

// Adds to failure, in one form: the key, the value as written in quotes, then what is wrong with
// it.
void Quote(CByteString& failure, const char* key, const CByteString& written, const char* what) {
    failure.AppendText(key);
    failure.AppendText(" \"");
    failure.AppendString(written);
    failure.AppendText("\" ");
    failure.AppendText(what);
}

}  // namespace

int ReadPageSettings(const CSettingsStore& store, SPageSettings& settings, CByteString& failure) {
    settings = SPageSettings();
    settings.address = PG_DEFAULT_ADDRESS;
    failure.Clear();
    CByteString written;
    // Without a port the other keys are not looked at, so a mistake in them goes unreported.
    if (!store.IsBound() || !store.Find(PG_KEY_PORT, written)) {
        return 1;  // no page
    }
    int32_t port = 0;
    if (!ReadPortText(written, port)) {
        char range[48];
        std::snprintf(range, sizeof range, "is not a port (%d to %d)", FM_PORT_MIN, FM_PORT_MAX);
        Quote(failure, PG_KEY_PORT, written, range);
        return 0;
    }
    CByteString address;
    if (store.Find(PG_KEY_ADDRESS, address)) {
        uint32_t value = 0;
        if (!ParseDottedAddress(address.Text(), address.Length(), &value)) {
            Quote(failure, PG_KEY_ADDRESS, address, "is not an IPv4 address (a.b.c.d)");
            return 0;
        }
        settings.address = address;
    }
    CByteString allow;
    if (store.Find(PG_KEY_ALLOW, allow)) {
        // Parsed here just to check it; the text itself is what settings keeps.
        CAddressRules rules;
        CByteString why;
        if (!rules.Parse(allow.Text(), why)) {
            failure.AppendText(PG_KEY_ALLOW);
            failure.AppendText(": ");
            failure.AppendString(why);
            return 0;
        }
        settings.allow = allow;
    }
    // Set last, so a refused address or rule leaves the port at its default.
    settings.port = port;
    return 1;
}
