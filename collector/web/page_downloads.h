// CPageDownloads: the page's files. Any day's CSV, made by the export's own code (the
// formula guard on) over a connection of its own and streamed as it is read; today's
// workbook as it lies beside the database, streamed from the file; the list of days that
// have a table. At most CDayPage::DP_DOWNLOADS downloads at once, each ended by its
// deadline or by Abandon. Any of the page's threads; Abandon from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "foundation/byte_string.h"

namespace httplib {
struct Response;
}

// The paths of a day's CSV: PD_DAY_PREFIX, yyyymmdd, PD_CSV_SUFFIX.
constexpr const char* PD_DAY_PREFIX = "/day/";
constexpr const char* PD_CSV_SUFFIX = ".csv";

class CPageDownloads {
  public:
    // The list of days is asked of the database at most this often.
    static constexpr int PD_DAYS_CACHE_MS = 5000;

    CPageDownloads(const CByteString& dataSource, const CByteString& dataFolder)
        : dataSource_(dataSource.Text()), dataFolder_(dataFolder.Text()) {}

    // path is PD_DAY_PREFIX...: 404 unless it ends in PD_CSV_SUFFIX, 400 when the day is
    // not a date (yyyymmdd), 404 when that day has no table, 503 while DP_DOWNLOADS run,
    // else 200 with the CSV (headers only for head).
    void ServeDayCsv(const std::string& path, httplib::Response& res, bool head);
    // {"days":["yyyymmdd",...]} oldest first; 503 when the database cannot be asked.
    void ServeDayList(httplib::Response& res);
    // table's workbook (TAB<yyyymmdd>.xlsx in the data folder) as it stands; 404 while
    // it is not written yet.
    void ServeWorkbook(const std::string& table, httplib::Response& res);
    // Every download in progress ends at its next row or chunk, as a failure, and no
    // further one begins (503): the page is stopping.
    void Abandon() {
        stopping_.store(1);
        abandons_.fetch_add(1);
    }

  private:
    // 1 with a download's place taken; 0 with res set to 503. A download reads the count
    // of abandons before it takes its place, so an Abandon in between ends it.
    int TakePlace(httplib::Response& res);
    void LeavePlace() { active_.fetch_sub(1); }

    const std::string dataSource_;
    const std::string dataFolder_;
    std::atomic<int> active_{0};
    std::atomic<int> abandons_{0};
    std::atomic<int> stopping_{0};
    std::mutex daysLock_;
    std::string daysJson_;                               // guarded by daysLock_
    std::chrono::steady_clock::time_point daysMade_{};  // guarded by daysLock_
};
