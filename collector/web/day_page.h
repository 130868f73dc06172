// CDayPage: the collector's read-only web page of the day, for the people who run the
// site: the status line's figures, the connected terminals, the day's last rows brought up
// to date while it is open (a poll of /live.json), today's workbook and any day's CSV. Its
// own HTTP server (a thread that accepts and a bounded pool that answers), its own feed
// thread and its own database connections; nothing it does waits on a row, and a slow or
// hostile reader holds only the page's own threads, each within the time-outs below.
// Start and Stop belong to the owner's thread; everything else runs on the page's threads.
//
// The window program runs it beside listening:
//     page.Start(config, source) after Listen, page.Stop() before StopListening.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "collector/web/page_feed.h"
#include "collector/web/page_settings.h"
#include "collector/web/page_source.h"
#include "foundation/byte_string.h"

struct SPageServer;  // the HTTP library's server and the page's routes, in day_page.cpp

// What one page serves and where its lines go.
struct SPageConfig {
    SPageSettings settings;  // port 0: Start does nothing
    CByteString dataFolder;  // Tarvex_Data beside the executable: the workbooks
    CByteString dataSource;  // the collector's ODBC data source (DS_NAME)
    CByteString logPrefix;   // begins each line, e.g. "Tarvex collector-service"
};

class CDayPage {
  public:
    // The bounds of the page's server. Threads that answer requests; connections accepted
    // and waiting for one of them (beyond these the accepting thread answers one itself,
    // "busy", so further connections wait in the system's queue and are never read).
    static constexpr int DP_THREADS = 8;
    static constexpr int DP_QUEUE = 32;
    // A reader that sends or takes nothing for this long is dropped; each connection
    // carries one request (no keep-alive), so no idle browser holds a thread.
    static constexpr int DP_READ_TIMEOUT_S = 3;
    static constexpr int DP_WRITE_TIMEOUT_S = 3;
    // Request bodies (the page takes none) longer than this are refused (413).
    static constexpr size_t DP_PAYLOAD_MAX = 1024;
    // Downloads (CSV, workbook) at once; more get 503. Each ends after DP_DOWNLOAD_S.
    static constexpr int DP_DOWNLOADS = 2;
    static constexpr int DP_DOWNLOAD_S = 600;
    // Refused addresses named in the log, one line each; further ones are counted.
    static constexpr size_t DP_REFUSED_NAMED = 64;
    // Stop ends the page within about this long, whatever its readers do.
    static constexpr int DP_STOP_BOUND_MS = (DP_WRITE_TIMEOUT_S + 1) * 1000;
    // As SPageSettings::port: a free port, which Port then tells (for tests).
    static constexpr int DP_ANY_PORT = -1;

    CDayPage();
    ~CDayPage();  // Stop
    CDayPage(const CDayPage&) = delete;
    CDayPage& operator=(const CDayPage&) = delete;

    // Listens on config.settings.address and port (DP_ANY_PORT: a free one) and serves until Stop. source not
    // owned, outlives the page. 1 when serving (one line says where and for whom); 1 and
    // nothing done when the port is 0 (no page); 0 when the port cannot be listened on or
    // a thread cannot be made, with one line in the log (the collector goes on without
    // its page).
    int Start(const SPageConfig& config, IPageSource& source);
    // Ends the server: listening ends at once, requests in progress end within
    // DP_STOP_BOUND_MS (downloads are abandoned at their next row), the feed stops and its
    // database connection closes. Safe when not started.
    void Stop();
    int IsServing() const { return server_ != nullptr; }
    // The port listened on (the one chosen for port 0); 0 when not serving.
    int Port() const { return port_; }

  private:
    std::unique_ptr<SPageServer> server_;
    std::unique_ptr<CWorkerThread> listener_;  // runs the server's accept loop
    CPageFeed feed_;
    int port_ = 0;
};
