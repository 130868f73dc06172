#include "collector/core/store/data_source.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "collector/core/store/plain_name.h"
#include "collector/core/store/port/odbc_api.h"
#include "collector/core/store/port/odbc_host_port.h"
#include "foundation/disk_file.h"
#include "foundation/module_path.h"

namespace {

using port::ODBC_USER_INI;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        x = (x >= 'A' && x <= 'Z') ? static_cast<char>(x - 'A' + 'a') : x;
        y = (y >= 'A' && y <= 'Z') ? static_cast<char>(y - 'A' + 'a') : y;
        if (x != y) {
            return false;
        }
    }
    return true;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

bool HoldsControl(std::string_view s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

void AppendPair(CByteString& list, std::string_view key, std::string_view value) {
    AppendBytes(list, key);
    list.Append("=", 1);
    AppendBytes(list, value);
    list.Append("", 1);  // the text's own zero byte
}

bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
    for (size_t at = 0; at + part.size() <= text.size(); ++at) {
        if (EqualsIgnoringCase(text.substr(at, part.size()), part)) {
            return true;
        }
    }
    return false;
}

// 1 when driver's name holds name (any case) or its library in odbcinst.ini holds library.
int IsDriverOf(const char* driver, std::string_view name, std::string_view library) {
    if (driver == nullptr || *driver == 0) {
        return 0;
    }
    if (ContainsIgnoringCase(driver, name) || ContainsIgnoringCase(driver, library)) {
        return 1;  // by its section's name, or by its library's path
    }
    char file[1024] = {};
    SQLGetPrivateProfileString(driver, "Driver", "", file, sizeof file, "ODBCINST.INI");
    file[sizeof file - 1] = 0;
    return ContainsIgnoringCase(file, library) ? 1 : 0;
}

// The Driver entry of the data source as the installer reads odbc.ini now; "" when there is
// none or it cannot go into a connection text. A driver may be named by its odbcinst.ini
// section or by its library's path.
std::string DriverOfDataSource(const char* dataSourceName) {
    char driver[1024] = {};
    SQLSetConfigMode(ODBC_BOTH_DSN);
    SQLGetPrivateProfileString(dataSourceName, "Driver", "", driver, sizeof driver, ODBC_USER_INI);
    driver[sizeof driver - 1] = 0;
    for (const char* c = driver; *c != 0; ++c) {
        if (*c == '{' || *c == '}' || *c == ';' || static_cast<unsigned char>(*c) < 0x20) {
            return "";
        }
    }
    return driver;
}

int IsDiskFile(const char* path) {
    SFileIdentity identity;
    return GetFileIdentity(CByteString(path), identity);
}

// Starts the data source's section anew with its Driver entry, and lists it among the user's
// data sources. The installer's SQLWriteDSNToIni looks the driver up among the installed
// ones; where it cannot (a driver file, the host's drivers under Wine) the entries are
// written one by one.
int WriteDataSourceSection(const char* driver, int direct) {
    if (!direct) {
        return SQLWriteDSNToIni(DS_NAME, driver) ? 1 : 0;
    }
    SQLRemoveDSNFromIni(DS_NAME);
    return SQLWritePrivateProfileString("ODBC Data Sources", DS_NAME, driver, ODBC_USER_INI) &&
                   SQLWritePrivateProfileString(DS_NAME, "Driver", driver, ODBC_USER_INI)
               ? 1
               : 0;
}

// The reader attributes of driver for a connection text, or the writer's, as
// ComposeConnectionText says.
std::string ReaderAttributes(const char* driver, uint32_t readerFetchRows) {
    if (readerFetchRows == 0) {
        return IsSqliteDriver(driver) ? std::string(DS_SQLITE_WRITER_TIMEOUT) +
                                            std::to_string(DS_SQLITE_BUSY_WAIT_MS) + ";"
                                      : std::string();
    }
    if (IsSqliteDriver(driver)) {
        return DS_SQLITE_READER_ATTRIBUTES;
    }
    if (IsPostgreSqlDriver(driver)) {
        return DS_PG_READER_ATTRIBUTES + std::to_string(readerFetchRows) + ";";
    }
    return "";
}

int Refuse(CByteString& failure, const char* reason, std::string_view what) {
    failure.Clear();
    failure.AppendText(reason);
    AppendBytes(failure, what);
    return 0;
}

template <size_t N>
int IsOneOf(std::string_view key, const char* const (&names)[N]) {
    for (const char* name : names) {
        if (EqualsIgnoringCase(key, name)) {
            return 1;
        }
    }
    return 0;
}

int IsBlankByte(char c) {
    return c == ' ' || c == '\t';
}

// Checks a pqopt value: libpq's "key=value" options, separated by blanks, a value in single
// quotes (with backslash escapes) where it holds blanks. 1 when every key is one of
// DS_ALLOWED_PQOPT_KEYS; 0 with the reason in failure, which names a key, never a value.
int CheckPqOptions(std::string_view options, CByteString& failure,
                   std::vector<std::string>* keys = nullptr) {
    size_t at = 0;
    // Bounded by the text's length: each round takes at least one byte.
    while (at < options.size()) {
        while (at < options.size() && IsBlankByte(options[at])) {
            ++at;
        }
        if (at == options.size()) {
            break;
        }
        const size_t keyStart = at;
        while (at < options.size() && options[at] != '=' && !IsBlankByte(options[at])) {
            ++at;
        }
        const std::string_view key = options.substr(keyStart, at - keyStart);
        while (at < options.size() && IsBlankByte(options[at])) {
            ++at;
        }
        if (at == options.size() || options[at] != '=' || !IsPlainName(key)) {
            return Refuse(failure, "DB_ATTRIBUTES pqopt is not a list of key=value options", "");
        }
        ++at;
        while (at < options.size() && IsBlankByte(options[at])) {
            ++at;
        }
        if (at < options.size() && options[at] == '\'') {
            ++at;
            while (at < options.size() && options[at] != '\'') {
                at += options[at] == '\\' ? 2 : 1;
            }
            if (at >= options.size()) {
                return Refuse(failure, "DB_ATTRIBUTES pqopt has a quote that does not end", "");
            }
            ++at;
        } else {
            while (at < options.size() && !IsBlankByte(options[at])) {
                ++at;
            }
        }
        if (IsOneOf(key, DS_PASSWORD_KEYS)) {
            return Refuse(failure,
                          "DB_ATTRIBUTES pqopt may not hold a password (use the driver's "
                          "credential store, e.g. passfile): ",
                          key);
        }
        if (!IsOneOf(key, DS_ALLOWED_PQOPT_KEYS)) {
            return Refuse(failure, "DB_ATTRIBUTES pqopt option not allowed: ", key);
        }
        if (keys != nullptr) {
            keys->emplace_back(key);
        }
    }
    return 1;
}

// 1 when keys hold key (without case).
int IsNamed(const std::vector<std::string>& keys, const char* key) {
    for (const std::string& given : keys) {
        if (EqualsIgnoringCase(given, key)) {
            return 1;
        }
    }
    return 0;
}

// pqopt as the data source gives it to a PostgreSQL driver: the site's own options (given:
// their text, keys: their names), then each DS_PG_NETWORK_OPTIONS pair they do not name.
std::string NetworkBoundOptions(std::string_view given, const std::vector<std::string>& keys) {
    std::string options(given);
    for (const auto& pair : DS_PG_NETWORK_OPTIONS) {
        if (!IsNamed(keys, pair[0])) {
            options += options.empty() ? "" : " ";
            options += std::string(pair[0]) + "=" + pair[1];
        }
    }
    return options;
}

}  // namespace

std::string SqliteDatabaseFile(std::string_view dataFolder) {
    CByteString file;
    file.Append(dataFolder.data(), static_cast<uint32_t>(dataFolder.size()));
    CModulePath::AppendName(file, DS_SQLITE_FILE);
    return std::string(file.Text(), file.Length());
}

int ComposeDataSourceAttributes(const char* dataFolder, const char* driver,
                                const char* extraAttributes, CByteString& list,
                                CByteString& failure) {
    list.Clear();
    failure.Clear();
    const std::string_view folder = dataFolder != nullptr ? dataFolder : "";
    if (HoldsControl(folder)) {
        return Refuse(failure, "the data folder holds a control character: ", "");
    }
    CByteString composed;
    AppendPair(composed, "DSN", DS_NAME);
    AppendPair(composed, "Description", DS_DESCRIPTION);
    if (driver == nullptr || *driver == 0) {
        AppendPair(composed, "Database", SqliteDatabaseFile(folder));
        AppendPair(composed, "JournalMode", DS_SQLITE_JOURNAL);
        AppendPair(composed, "SyncPragma", DS_SQLITE_SYNC);
        AppendPair(composed, "Timeout", std::to_string(DS_LOCK_WAIT_MS));
    } else {
        std::vector<std::string> keys;  // the keys given, for the driver defaults below
        std::string_view rest = extraAttributes != nullptr ? extraAttributes : "";
        if (HoldsControl(rest)) {
            return Refuse(failure, "DB_ATTRIBUTES holds a control character", "");
        }
        const std::string_view driverName = driver;
        if (HoldsControl(driverName) || driverName.find_first_of("{};=") != std::string::npos) {
            return Refuse(failure, "DB_DRIVER names no driver: it holds '{', '}', ';' or '='", "");
        }
        int pairs = 0;
        std::string pqoptGiven;  // the site's pqopt, and the names of its options
        std::vector<std::string> pqoptKeys;
        // Bounded by the text's length: each round takes at least one byte off.
        while (!rest.empty()) {
            const size_t end = rest.find(';');
            const std::string_view pair = Trim(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (pair.empty()) {
                continue;
            }
            ++pairs;
            const size_t equals = pair.find('=');
            if (equals == std::string_view::npos) {
                // Not repeated: a password typed without its key would be.
                return Refuse(failure, "DB_ATTRIBUTES pair without '=', number ",
                              std::to_string(pairs));
            }
            const std::string_view key = Trim(pair.substr(0, equals));
            const std::string_view value = Trim(pair.substr(equals + 1));
            if (!IsPlainName(key)) {
                return Refuse(failure, "DB_ATTRIBUTES key that is no plain name, in pair number ",
                              std::to_string(pairs));
            }
            for (const char* own : {"DSN", "Driver", "Description"}) {
                if (EqualsIgnoringCase(key, own)) {
                    return Refuse(failure, "DB_ATTRIBUTES may not set ", key);
                }
            }
            if (IsOneOf(key, DS_PASSWORD_KEYS)) {
                // The value is deliberately left out of the reason.
                return Refuse(failure,
                              "DB_ATTRIBUTES may not hold a password (use the driver's "
                              "credential store): ",
                              key);
            }
            if (!IsOneOf(key, DS_ALLOWED_KEYS)) {
                return Refuse(failure, "DB_ATTRIBUTES key not allowed: ", key);
            }
            if (EqualsIgnoringCase(key, "pqopt")) {
                pqoptKeys.clear();
                if (!CheckPqOptions(value, failure, &pqoptKeys)) {
                    return 0;
                }
                pqoptGiven = std::string(value);
                if (IsPostgreSqlDriver(driver)) {
                    continue;  // given below, with the network bounds it lacks
                }
            }
            AppendPair(composed, key, value);
            keys.emplace_back(key);
        }
        if (IsPostgreSqlDriver(driver)) {
            AppendPair(composed, "pqopt", NetworkBoundOptions(pqoptGiven, pqoptKeys));
            for (const auto& pair : DS_PG_DEFAULTS) {
                if (!IsNamed(keys, pair[0])) {
                    AppendPair(composed, pair[0], pair[1]);
                }
            }
        }
    }
    list = composed;
    list.Append("", 1);  // ends the list
    return 1;
}

int IsDriverInstalled(const char* driver) {
    if (driver == nullptr || *driver == 0) {
        return 0;
    }
    // Grows until the whole list fits; bounded by a few rounds.
    std::vector<char> names(4096);
    for (int round = 0; round < 6; ++round) {
        WORD used = 0;
        if (!SQLGetInstalledDrivers(names.data(), static_cast<WORD>(names.size() - 2), &used)) {
            return 0;
        }
        if (used + 4u < names.size()) {
            break;
        }
        names.assign(names.size() * 2 > 65000 ? 65000 : names.size() * 2, 0);
    }
    for (const char* name = names.data(); *name != 0; name += std::strlen(name) + 1) {
        if (std::strcmp(name, driver) == 0) {
            return 1;
        }
    }
    return 0;
}

int IsPostgreSqlDriver(const char* driver) {
    return IsDriverOf(driver, "PostgreSQL", "psqlodbc");
}

int IsSqliteDriver(const char* driver) {
    return IsDriverOf(driver, "SQLite3", "libsqlite3odbc");
}

int ComposeConnectionText(const char* dataSourceName, uint32_t readerFetchRows, std::string& text) {
    text.clear();
    if (dataSourceName == nullptr || *dataSourceName == 0 ||
        std::strpbrk(dataSourceName, "{};") != nullptr) {
        return 0;
    }
    const std::string driver = DriverOfDataSource(dataSourceName);
    if (driver.empty()) {
        return 0;
    }
    const int named =
        port::ComposeDataSourceText(dataSourceName, driver, IsSqliteDriver(driver.c_str()), text);
    if (named != 1) {
        text.clear();
        return named;
    }
    text += ReaderAttributes(driver.c_str(), readerFetchRows);
    return 1;
}

std::string DefaultDriver() {
    const std::string shipped = port::ShippedDriverFile(DS_WIN_DRIVER_FILE);
    if (shipped.empty()) {
        return DS_DEFAULT_DRIVER;
    }
    return IsDriverInstalled(DS_WIN_DRIVER) ? DS_WIN_DRIVER : shipped;
}

int RegisterDataSource(const char* driver, const CByteString& attributeList, CByteString& failure) {
    failure.Clear();
    const std::string name = (driver == nullptr || *driver == 0) ? DefaultDriver() : driver;
    // The host's drivers under Wine are not the installer's to see.
    const int host = port::IsWineHostDriverManager();
    const int file = port::IsDriverFile(name.c_str());
    if (file && !IsDiskFile(name.c_str())) {
        failure.AppendText("ODBC driver not found: ");
        failure.AppendText(name.c_str());
        return 0;
    }
    if (!host && !file && !IsDriverInstalled(name.c_str())) {
        failure.AppendText("ODBC driver not installed: ");
        failure.AppendText(name.c_str());
        return 0;
    }
    // A driver with a setup routine (on Windows) writes its data source itself.
    if (!host && !file && port::ConfigureDataSource(DS_NAME, name.c_str(), attributeList.Text())) {
        return 1;
    }
    SQLSetConfigMode(ODBC_USER_DSN);
    // Replaces the whole section, so no attribute of an earlier start stays behind.
    int ok = WriteDataSourceSection(name.c_str(), file || host);
    const char* text = attributeList.Text();
    const char* end = text + attributeList.Length();
    while (ok && text < end && *text != 0) {
        const size_t length = std::strlen(text);
        const char* equals = std::strchr(text, '=');
        if (equals != nullptr) {
            const std::string key(text, equals);
            if (!EqualsIgnoringCase(key, "DSN")) {
                ok = SQLWritePrivateProfileString(DS_NAME, key.c_str(), equals + 1, ODBC_USER_INI)
                         ? 1
                         : 0;
            }
        }
        text += length + 1;
    }
    SQLSetConfigMode(ODBC_BOTH_DSN);
    if (!ok) {
        failure.AppendText("the user data source could not be written (odbc.ini or $ODBCINI)");
    }
    return ok;
}
