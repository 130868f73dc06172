// The collector's settings: the keys of its section "Tarvex_Data" with their defaults, and
// the one reading of the listening port that the window and the headless service share.
// No Qt. A store is used by the thread that opened it (start-up, the window's thread).
#pragma once

#include <cstdint>

#include "foundation/byte_string.h"
#include "foundation/format.h"

class CSettingsStore;

// The listening port: added as a default when missing, written by the window each time
// listening has started.
constexpr const char* CS_KEY_SERVER_PORT = "SERVER_PORT";
constexpr int32_t CS_DEFAULT_SERVER_PORT = 5050;
// Read when present, never added as defaults: the ODBC driver (absent: the embedded
// SQLite3 database), that driver's further "Key=Value;..." attributes, and whether the
// day's table gets the received_at column (a number; anything but 0 turns it on).
constexpr const char* CS_KEY_DB_DRIVER = "DB_DRIVER";
constexpr const char* CS_KEY_DB_ATTRIBUTES = "DB_ATTRIBUTES";
constexpr const char* CS_KEY_ROW_TIME = "ROW_TIME";
// Read when present, never added as a default: on PostgreSQL, the role (a group of the
// site's collector roles) that each new day's table is given to, so that every collector of
// the site may write it whichever made it.
constexpr const char* CS_KEY_DB_TABLE_OWNER = "DB_TABLE_OWNER";
// Read when present, never added as a default: the collector's name (CheckCollectorName in
// day_table.h), which each day's table gets a collector column for and each row holds, so
// the rows of a site's collectors in one database can be told apart.
constexpr const char* CS_KEY_COLLECTOR_NAME = "COLLECTOR_NAME";
// The day page's keys, read the same way, are in collector/web/page_settings.h.

// The ports the collector listens on.
constexpr int32_t CS_PORT_MIN = FM_PORT_MIN;
constexpr int32_t CS_PORT_MAX = FM_PORT_MAX;

// SERVER_PORT as the store holds it.
struct SPortSetting {
    // The number the text gives, read as every integer setting is (an optional sign and the
    // digits up to the first other character; no digits give 0), but 0 when the number
    // does not fit in 32 bits rather than what is left of it: 4294973401 is no port 6105.
    int32_t port = 0;
    int valid = 0;        // 1 when port is 1 to 65535
    CByteString written;  // the value as the file writes it; empty when missing
};

// Adds the collector's defaults that the store lacks (SERVER_PORT). 1 when bound.
int AddCollectorDefaults(CSettingsStore& store);

// Reads SERVER_PORT from the store and checks it. 1 when it is a port; 0 when the store is
// unbound, the key is missing, or its number is 0, negative, above 65535 or does not fit
// in 32 bits, with one line in failure saying why that quotes the value as written.
// setting is filled either way.
int ReadPortSetting(const CSettingsStore& store, SPortSetting& setting, CByteString& failure);

// 1 when value is a port the collector listens on (1 to 65535).
int IsListeningPort(int64_t value);
