// The day page's settings in the collector's section "Tarvex_Data": read when present and
// never added as defaults, so a collector without them serves no page. Pure reading of a
// store the caller opened; the caller's thread.
#pragma once

#include <cstdint>

#include "foundation/byte_string.h"

class CSettingsStore;

// The page's TCP port (1 to 65535); without it there is no page.
constexpr const char* PG_KEY_PORT = "PAGE_PORT";
// The IPv4 address the page listens on (0.0.0.0: every interface); without it, loopback.
constexpr const char* PG_KEY_ADDRESS = "PAGE_ADDRESS";
// The networks whose readers may see the page, besides loopback, which always may:
// addresses or networks "a.b.c.d/bits" separated by commas ("192.168.10.0/24,10.0.0.7").
constexpr const char* PG_KEY_ALLOW = "PAGE_ALLOW";
// Where the page listens when PAGE_ADDRESS is absent.
constexpr const char* PG_DEFAULT_ADDRESS = "127.0.0.1";

struct SPageSettings {
    int32_t port = 0;     // 0: no page
    CByteString address;  // dotted IPv4
    CByteString allow;    // PAGE_ALLOW as written; empty: loopback only
};

// Reads the three keys. 1 when they are usable: settings.port is 0 when PAGE_PORT is
// absent (no page). 0 with one line in failure, quoting the value as written, when
// PAGE_PORT is no port, PAGE_ADDRESS no dotted IPv4 address or PAGE_ALLOW no list of
// networks (settings.port is then 0: no page).
int ReadPageSettings(const CSettingsStore& store, SPageSettings& settings, CByteString& failure);
