// The collector's ODBC data source "Tarvex_Data": registered as a user data source (in the
// user's odbc.ini, or in $ODBCINI when that is set) anew at every start, with the installer
// API since drivers on this platform have no setup routine; and the one place that reads
// odbc.ini back and knows the drivers' attributes, for the text a connection is opened
// with. The installer keeps no state of its own that callers share: any thread may compose
// a connection text; registering runs on the start-up thread before anything connects.
#pragma once

#include "foundation/byte_string.h"

#include <cstdint>
#include <string>
#include <string_view>

constexpr const char* DS_NAME = "Tarvex_Data";
constexpr const char* DS_DESCRIPTION = "Tarvex_Data";
// The embedded default: the SQLite3 driver over one file in the data folder, with the
// write-ahead journal (readers may open the file while the collector writes) and
// synchronous=NORMAL (in that journal mode a committed row survives the collector being
// killed; only a power cut may take the last commits).
constexpr const char* DS_DEFAULT_DRIVER = "SQLite3";
// On Windows the same driver as the SQLite ODBC driver's installer names it, and its file,
// shipped beside the programs, for when no installer has registered it. The Windows
// installer (packaging/windows) registers the driver under this name and file.
constexpr const char* DS_WIN_DRIVER = "SQLite3 ODBC Driver";
constexpr const char* DS_WIN_DRIVER_FILE = "sqlite3odbc.dll";
constexpr const char* DS_SQLITE_FILE = "Tarvex_Data.sqlite";
constexpr const char* DS_SQLITE_JOURNAL = "WAL";
constexpr const char* DS_SQLITE_SYNC = "NORMAL";
// The longest a statement waits for a lock that another connection holds on the database:
// the embedded database's busy wait (the driver's Timeout attribute, in milliseconds; the
// driver's own default is 100 s), and on PostgreSQL the lock_timeout of the day table's
// definitions. A terminal gives up on its answer after one second, so a longer wait would
// only hold rows whose terminals have given up; the collector's own connections hold the
// lock for one batch at a time, far less. The driver may wait it twice for one statement
// (once to prepare it, once to run it).
constexpr uint32_t DS_LOCK_WAIT_MS = 300;

// The PostgreSQL driver's own settings that the collector's data source gives unless
// DB_ATTRIBUTES names them: Debian's driver entries switch the communication log on, which
// writes a file into /tmp for every connection; the statements are prepared once on the
// server, so the insert is parsed there once per connection, not once per row; and an error
// rolls back the whole transaction (Protocol's "-1"), which the writer does anyway before
// it tries each row alone, so the driver sends no savepoint around every statement (two
// more round trips to the server each). DB_ATTRIBUTES cannot name Protocol.
constexpr const char* DS_PG_DEFAULTS[][2] = {
    {"CommLog", "0"}, {"Debug", "0"}, {"UseServerSidePrepare", "1"}, {"Protocol", "7.4-1"}};
// The network bounds that a PostgreSQL data source's pqopt gets unless the site's pqopt
// names them: a terminal waits one second for its answer, so a link to the server that has
// gone silent must be noticed within about that (sent data unacknowledged for 0.7 s ends
// the connection, and an idle one is probed every second), and a new connection is given
// up after libpq's shortest wait, two seconds. Rows that cannot be committed meanwhile are
// withdrawn at their terminal's wait, and the stop stays bounded.
constexpr const char* DS_PG_NETWORK_OPTIONS[][2] = {
    {"connect_timeout", "2"}, {"tcp_user_timeout", "700"},  {"keepalives", "1"},
    {"keepalives_idle", "1"}, {"keepalives_interval", "1"}, {"keepalives_count", "2"}};

// The DB_ATTRIBUTES keys a site may give (any case): what it needs to reach its server, and
// the driver's log. Every other key is refused, since a driver attribute may run SQL at
// connect (the PostgreSQL driver's ConnSettings) or change what the collector relies on.
constexpr const char* DS_ALLOWED_KEYS[] = {
    // where the server is, and who connects (the password never: see DS_PASSWORD_KEYS)
    "Servername", "Server", "Port", "Database", "Username", "UID",
    // TLS, the time-outs, and libpq's own options (pqopt: only DS_ALLOWED_PQOPT_KEYS)
    "SSLmode", "KeepaliveTime", "KeepaliveInterval", "LoginTimeout", "Timeout", "pqopt",
    // the driver's log, and the PostgreSQL driver's setting that the collector gives
    "CommLog", "Debug", "Logdir", "UseServerSidePrepare",
    // a SQLite3 driver named by DB_DRIVER: its file and its journal
    "JournalMode", "SyncPragma"};
// The libpq options that pqopt may carry: the server, the user, TLS and its certificates,
// the network time-outs, the client's name in the server's views, and the password file
// (a credential store of the system's own).
constexpr const char* DS_ALLOWED_PQOPT_KEYS[] = {"host",
                                                 "hostaddr",
                                                 "port",
                                                 "dbname",
                                                 "user",
                                                 "sslmode",
                                                 "sslcert",
                                                 "sslkey",
                                                 "sslrootcert",
                                                 "sslcrl",
                                                 "gssencmode",
                                                 "channel_binding",
                                                 "connect_timeout",
                                                 "tcp_user_timeout",
                                                 "keepalives",
                                                 "keepalives_idle",
                                                 "keepalives_interval",
                                                 "keepalives_count",
                                                 "application_name",
                                                 "target_session_attrs",
                                                 "passfile"};
// Keys that carry a password or a key's passphrase, in DB_ATTRIBUTES or in pqopt: refused
// with a line that names the key and never its value.
constexpr const char* DS_PASSWORD_KEYS[] = {"PWD", "Password", "sslpassword"};

// What a reading connection (the workbook, the export) adds to the connection text so the
// driver hands rows over as it fetches them instead of holding the whole result set: the
// SQLite3 driver steps through the result; the PostgreSQL driver reads through a cursor,
// DS_READER_FETCH_ROWS rows at a time (or as many as the reader asks for). The writer's
// connection keeps the driver's defaults.
constexpr const char* DS_SQLITE_READER_ATTRIBUTES = "StepAPI=1;";
// The writer's connection to the SQLite3 driver waits this long for a write lock that
// another program holds (the driver's own wait is 100 s), so a row whose terminal waits is
// tried again or withdrawn in time rather than committed after its terminal gave up.
constexpr int DS_SQLITE_BUSY_WAIT_MS = 50;
constexpr const char* DS_SQLITE_WRITER_TIMEOUT = "Timeout=";
constexpr const char* DS_PG_READER_ATTRIBUTES = "UseDeclareFetch=1;Fetch=";
constexpr uint32_t DS_READER_FETCH_ROWS = 10000;

// The embedded default's database file: <dataFolder>/Tarvex_Data.sqlite.
std::string SqliteDatabaseFile(std::string_view dataFolder);

// Composes the attribute list in the installer's form: "Key=Value" texts, each ended by a
// zero byte, and one more zero byte after the last. With driver empty (the default) the
// list is DSN, Description, Database=<dataFolder>/Tarvex_Data.sqlite, JournalMode,
// SyncPragma, Timeout (DS_LOCK_WAIT_MS). With another driver it is DSN, Description and the
// "Key=Value" pairs of extraAttributes, separated by ';' (blanks around keys and values are
// dropped, empty pairs skipped), followed for a PostgreSQL driver (IsPostgreSqlDriver) by
// each DS_PG_DEFAULTS pair whose key extraAttributes does not hold (keys compare without
// case).
// 1 with list set; 0 with the reason in failure when a pair has no key or no '=', a key
// that is not letters, digits and '_', a key the collector sets itself (DSN, Driver,
// Description), a password key (DS_PASSWORD_KEYS: the driver's own credential store
// serves), any other key outside DS_ALLOWED_KEYS, a pqopt that is not libpq options of
// DS_ALLOWED_PQOPT_KEYS, a driver name holding '{', '}', ';' or '=', or a control character
// anywhere (it would break the ini file's lines). The reason names a refused key, never a
// value, so a password typed in the wrong place is not repeated.
int ComposeDataSourceAttributes(const char* dataFolder, const char* driver,
                                const char* extraAttributes, CByteString& list,
                                CByteString& failure);

// The driver of the data source when DB_DRIVER names none: DS_DEFAULT_DRIVER on Linux and
// under Wine (the host's driver); on Windows DS_WIN_DRIVER when it is installed, else the
// full path of DS_WIN_DRIVER_FILE beside the executable.
std::string DefaultDriver();

// 1 when driver (a section name of odbcinst.ini) is an installed ODBC driver.
int IsDriverInstalled(const char* driver);
// 1 when driver is a PostgreSQL ODBC driver: its name holds "PostgreSQL" (any case), or
// it or its library in odbcinst.ini is the PostgreSQL driver's (psqlodbc...). 0 otherwise.
int IsPostgreSqlDriver(const char* driver);
// 1 when driver is the SQLite3 ODBC driver: its name holds "SQLite3" (any case), or it or
// its library in odbcinst.ini is that driver's (libsqlite3odbc...). 0 otherwise.
int IsSqliteDriver(const char* driver);

// The text a connection to dataSourceName is opened with: "DRIVER={<the data source's
// Driver entry as odbc.ini holds it now>};DSN=<name>;". The driver manager keeps the data
// sources as it first read them in a process, so one registered again with another driver
// would still load the old one; naming the driver avoids that, and the driver still reads
// the data source's own attributes. With readerFetchRows above 0 the text also carries the
// driver's reader attributes (DS_SQLITE_READER_ATTRIBUTES, or DS_PG_READER_ATTRIBUTES with
// that count); with 0, a SQLite3 connection's text carries the writer's bounded lock wait
// (DS_SQLITE_WRITER_TIMEOUT, DS_SQLITE_BUSY_WAIT_MS). On Windows the text is "DSN=<name>;" and the
// reader attributes: the system's driver manager reads the data source as it is now. Under Wine,
// whose host driver manager cannot see the data sources in Wine's registry, it is
// "DRIVER={<driver>};" and every other attribute of the data source's section, a SQLite database by
// its Linux path (DriverPath). 1 with text set; 0 with text empty when the data source has no
// Driver entry that can go into a connection text, or its name cannot (the caller then connects by
// the name alone, with the driver's defaults); -1 with text empty under Wine when the SQLite
// database file has no Linux path (the caller then does not connect).
int ComposeConnectionText(const char* dataSourceName, uint32_t readerFetchRows, std::string& text);

// Writes the data source: its section replaced whole by Driver=<driver> (DefaultDriver()
// when empty) and every text of attributeList except DSN. On Windows a driver with a setup
// routine is asked first (SQLConfigDataSource, ODBC_ADD_DSN); a driver without one, a driver
// file, and under Wine the host's drivers (which the installer cannot see, so they are not
// checked) get the entries written one by one. 1 when written; 0 with the reason in
// failure when the driver is not installed (or its file is missing) or the data source
// cannot be written.
int RegisterDataSource(const char* driver, const CByteString& attributeList, CByteString& failure);
