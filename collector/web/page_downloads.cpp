/*
 * Answers requests for a day's CSV, the list of days and the day's workbook. A file request is
 * checked while a plain error status can still be sent, then takes one of the few places, and then
 * hands the HTTP library a provider that sends the body after the method has returned. What the
 * provider needs lives in a shared object held by both it and the releaser, and the releaser gives
 * the place back. The releaser also uses this, so CPageDownloads must outlive the responses it has
 * begun.
 */
#include "collector/web/page_downloads.h"

#include <httplib.h>

#include <memory>
#include <vector>

#include "collector/core/store/day_table.h"
#include "collector/core/store/table_reader.h"
#include "collector/core/workbook/workbook.h"
#include "collector/web/day_page.h"
#include "foundation/disk_file.h"
#include "foundation/module_path.h"

namespace {

constexpr uint32_t kFileChunk = 64 * 1024;

void SetText(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// The export's bytes into the HTTP response as they come.
class CResponseOutput : public IExportOutput {
  public:
    explicit CResponseOutput(httplib::DataSink& sink) : sink_(sink) {}
    int WriteBytes(const char* data, size_t length) override {
        return sink_.write(data, length) ? 1 : 0;
    }

  private:
    // Valid during one provider call, so the output is a local of that call and is not kept in the
    // download.
    httplib::DataSink& sink_;
};

struct SCsvDownload {
    CTableReader reader;
    std::string table;
    SExportBounds bounds;
};

struct SFileDownload {
    CDiskFile file;
    // Kept between provider calls, so the chunks of one file share a buffer.
    CByteString chunk;
    const std::atomic<int>* abandons = nullptr;
    int abandonsAtStart = 0;
    std::chrono::steady_clock::time_point deadline;
};

// The name goes between the quotes unescaped, so it must hold no quote or line break; callers pass
// names built from a checked day table name.
void Attachment(httplib::Response& res, const std::string& name) {
    res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
}

}  // namespace

int CPageDownloads::TakePlace(httplib::Response& res) {
    if (stopping_.load()) {
        SetText(res, 503, "The collector is stopping.");
        return 0;
    }
    // Adding first and looking at the old value leaves no gap between check and claim. With two
    // places, the old values 0 and 1 get in; a third request sees 2, takes its addition back and
    // is refused.
    if (active_.fetch_add(1) >= CDayPage::DP_DOWNLOADS) {
        active_.fetch_sub(1);
        SetText(res, 503, "Other downloads are running; try again in a moment.");
        res.set_header("Retry-After", "5");
        return 0;
    }
    return 1;
}

void CPageDownloads::ServeDayCsv(const std::string& path, httplib::Response& res, bool head) {
    const std::string prefix = PD_DAY_PREFIX;
    const std::string suffix = PD_CSV_SUFFIX;
    // The length is checked first because the subtraction below is unsigned and would wrap on a
    // path shorter than the suffix. It also keeps prefix and suffix from sharing characters.
    if (path.size() < prefix.size() + suffix.size() ||
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
        SetText(res, 404, "Not a path of the page.");
        return;
    }
    // For /day/20240303.csv, 17 characters less 5 and 4 leaves the 8 from position 5: 20240303.
    const std::string day =
        path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    CByteString table;
    if (!MakeTableNameForDay(day.c_str(), table)) {
        SetText(res, 400, "Not a day: a day is written yyyymmdd, e.g. 20240303.");
        return;
    }
    auto download = std::make_shared<SCsvDownload>();
    download->table = table.Text();
    CByteString failure;
    int exists = 0;
    if (!download->reader.Open(dataSource_.c_str(), failure) ||
        !download->reader.TableExists(table.Text(), exists, failure)) {
        SetText(res, 503, std::string("The database cannot be read: ") + failure.Text());
        return;
    }
    if (!exists) {
        SetText(res, 404, std::string("No table for that day (") + table.Text() + ").");
        return;
    }
    Attachment(res, download->table + ".csv");
    // A head request ends here, after the same checks as a full one, and takes no place.
    if (head) {
        res.set_header("Content-Type", "text/csv; charset=utf-8");
        return;
    }
    // Abandon sets stopping_ before it raises the count. A request that reads the raised count
    // here is therefore refused by TakePlace, and one that reads the old count sees the difference
    // later.
    download->bounds.abandons = &abandons_;
    download->bounds.abandonsAtStart = abandons_.load();
    if (!TakePlace(res)) {
        return;
    }
    download->bounds.deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(CDayPage::DP_DOWNLOAD_S);
    // Chunked, because the length is unknown until the last row is read. The whole export runs
    // inside a single provider call, so the bounds must travel with it to end it midway.
    res.set_chunked_content_provider(
        "text/csv; charset=utf-8",
        [download](size_t, httplib::DataSink& sink) {
            CResponseOutput output(sink);
            SExportReport report;
            CByteString why;
            if (!ExportCsvToOutput(download->reader, download->table.c_str(), EX_CSV, output,
                                   report, why, download->bounds)) {
                return false;  // the connection ends without the last chunk: incomplete
            }
            sink.done();
            return true;
        },
        [this, download](bool) {
            // Runs when the library lets go of the response, whether the body was completed or
            // not, so a broken download also returns its place.
            download->reader.Close();
            LeavePlace();
        });
}

void CPageDownloads::ServeDayList(httplib::Response& res) {
    std::lock_guard<std::mutex> hold(daysLock_);
    const auto now = std::chrono::steady_clock::now();
    // The lock is held across the query, so requests that arrive together wait for one answer and
    // share it. A failed query leaves daysMade_ as it was, and the next request asks again.
    if (daysJson_.empty() || now - daysMade_ >= std::chrono::milliseconds(PD_DAYS_CACHE_MS)) {
        CTableReader reader;
        CByteString failure;
        std::vector<std::string> names;
        if (!reader.Open(dataSource_.c_str(), failure) || !reader.ListDayTables(names, failure)) {
            SetText(res, 503, std::string("The database cannot be read: ") + failure.Text());
            return;
        }
        std::string json = "{\"days\":[";
        for (size_t i = 0; i < names.size(); ++i) {
            // Drops the three letters before the date: TAB20240303 gives 20240303.
            json += (i > 0 ? ",\"" : "\"") + names[i].substr(3) + "\"";
        }
        daysJson_ = json + "]}";
        daysMade_ = now;
    }
    res.set_content(daysJson_, "application/json");
}

void CPageDownloads::ServeWorkbook(const std::string& table, httplib::Response& res) {
    // Checked before the name becomes part of a file path; it also catches the empty name the feed
    // gives before its first snapshot.
    if (!IsDayTableName(table.c_str())) {
        SetText(res, 404, "No day's table yet.");
        return;
    }
    CByteString path(dataFolder_.c_str());
    CModulePath::AppendName(path, (table + ".xlsx").c_str());
    auto download = std::make_shared<SFileDownload>();
    if (!download->file.Open(path, FA_READ, FD_OPEN_EXISTING, FS_READ)) {
        SetText(res, 404, "The day's workbook is not written yet.");
        return;
    }
    download->abandons = &abandons_;
    download->abandonsAtStart = abandons_.load();
    if (!TakePlace(res)) {
        return;
    }
    download->deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(CDayPage::DP_DOWNLOAD_S);
    Attachment(res, table + ".xlsx");
    res.set_chunked_content_provider(
        "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
        [download](size_t, httplib::DataSink& sink) {
            // Checked before each chunk, so a stop or the deadline takes effect between two reads.
            if (download->abandons->load() != download->abandonsAtStart ||
                std::chrono::steady_clock::now() > download->deadline) {
                return false;
            }
            const uint32_t got = download->file.Read(download->chunk, kFileChunk);
            // Zero bytes means the end or an error, and LastError tells which. An error must not
            // reach done, or a cut file would look complete. With full reads, 150 KiB goes out as
            // 64, 64 and 22, and the fourth call ends it.
            if (got == 0) {
                if (download->file.LastError() != FE_NONE) {
                    return false;
                }
                sink.done();
                return true;
            }
            return sink.write(download->chunk.Data(), got);
        },
        [this, download](bool) {
            download->file.Close();
            LeavePlace();
        });
}
