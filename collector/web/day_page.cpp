// CDayPage: the page's HTTP server over the HTTP library, its bounded pool, its routes and
// the lines it writes (one per start and stop, one per refused address, one per kind of bad
// request).
#include "collector/web/day_page.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "collector/web/address_rules.h"
#include "collector/web/page_assets.h"
#include "collector/web/page_downloads.h"
#include "collector/web/page_text.h"
#include "foundation/log_line.h"
#include "foundation/tcp_socket.h"
#include "foundation/worker_thread.h"

namespace {

// Set on the accepting thread while it answers a connection itself: every thread of the
// pool is busy and its queue full, so the answer is "busy".
thread_local int tAnsweringBusy = 0;

// The pool: DP_THREADS workers and at most DP_QUEUE connections waiting for them. One
// more is answered "busy" on the accepting thread, which meanwhile accepts nothing.
class CPagePool : public httplib::TaskQueue {
  public:
    explicit CPagePool(std::function<void()> onBusy) : onBusy_(std::move(onBusy)) {
        for (int i = 0; i < CDayPage::DP_THREADS; ++i) {
            auto worker = std::make_unique<CPoolWorker>(*this);
            if (worker->Start()) {
                workers_.push_back(std::move(worker));
            }
        }
    }
    ~CPagePool() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (!stopping_ && !workers_.empty() && jobs_.size() < CDayPage::DP_QUEUE) {
                jobs_.push_back(std::move(fn));
                ready_.notify_one();
                return;
            }
        }
        onBusy_();
        tAnsweringBusy = 1;
        fn();
        tAnsweringBusy = 0;
    }
    // Runs what is queued (the server has stopped: each ends at once), then ends the workers.
    void shutdown() override {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = 1;
        }
        ready_.notify_all();
        for (auto& worker : workers_) {
            worker->Stop();
        }
        workers_.clear();
    }

  private:
    class CPoolWorker : public CWorkerThread {
      public:
        explicit CPoolWorker(CPagePool& pool) : pool_(pool) {}
        ~CPoolWorker() override { Stop(); }
        int Step() override { return pool_.RunOne(); }

      private:
        CPagePool& pool_;
    };

    // One job, waiting for it; 0 once stopping and nothing is left.
    int RunOne() {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> hold(lock_);
            ready_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return 0;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
        return 1;
    }

    std::function<void()> onBusy_;
    std::vector<std::unique_ptr<CPoolWorker>> workers_;  // the owner's
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;  // guarded by lock_
    int stopping_ = 0;                        // guarded by lock_
};

// What a refusal answered, in words; a day's path has a kind of its own.
const char* KindOf(int status, const std::string& path) {
    if (status == 400 && path.rfind(PD_DAY_PREFIX, 0) == 0) {
        return "a day that is not a date (yyyymmdd)";
    }
    switch (status) {
        case 400:
            return "a request it cannot read (a header line too long, or no HTTP)";
        case 404:
            return "a path outside the page";
        case 405:
            return "a method other than GET";
        case 413:
            return "a request with a body";
        case 414:
            return "a path too long";
        case 503:
            return "busy: every thread answering";
        default:
            return "a request it refused";
    }
}

}  // namespace

// The server, its rules and what it has said.
struct SPageServer {
    SPageServer(const SPageConfig& pageConfig, CPageFeed& pageFeed)
        : config(pageConfig), feed(pageFeed) {}

    // One line, logPrefix first.
    void Say(const std::string& text) {
        WriteLogFormat("%s: %s\n", config.logPrefix.Text(), text.c_str());
    }
    void SayRefused(const std::string& address) {
        std::lock_guard<std::mutex> hold(saidLock);
        if (refused.count(address) > 0 || refusedUnnamed > 0) {
            return;
        }
        if (refused.size() >= CDayPage::DP_REFUSED_NAMED) {
            ++refusedUnnamed;
            Say("the day page refused readers at more addresses; they are not named one by one");
            return;
        }
        refused.insert(address);
        Say("the day page refused a reader at " + address + " (403: not loopback, nor in " +
            PG_KEY_ALLOW + ")");
    }
    void SayKind(int status, const std::string& method, const std::string& path) {
        const std::string kind = KindOf(status, path);
        std::lock_guard<std::mutex> hold(saidLock);
        if (!kinds.insert(kind).second) {
            return;
        }
        Say("the day page answered " + std::to_string(status) + " to " + kind + " (" +
            LoggablePath(method) + " " + LoggablePath(path) + "); further ones are not logged");
    }
    void Route();

    const SPageConfig config;
    CPageFeed& feed;
    CAddressRules rules;
    httplib::Server http;
    CPageDownloads downloads{config.dataSource, config.dataFolder};
    std::atomic<int> listenerDone{0};
    std::mutex saidLock;
    std::set<std::string> refused;  // guarded by saidLock
    size_t refusedUnnamed = 0;      // guarded by saidLock
    std::set<std::string> kinds;    // guarded by saidLock: the kinds said
};

namespace {

// The listening thread: the library's accept loop until Stop.
class CPageListener : public CWorkerThread {
  public:
    explicit CPageListener(SPageServer& server) : server_(server) {}
    ~CPageListener() override { Stop(); }
    int Step() override {
        server_.http.listen_after_bind();
        server_.listenerDone.store(1);
        return 0;
    }

  private:
    SPageServer& server_;
};

void SetText(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text + "\n", "text/plain; charset=utf-8");
}

}  // namespace

void SPageServer::Route() {
    // The collector's listeners' rule, not the library's own (which lets a second program
    // share a live page's port on Linux, each taking part of its readers).
    http.set_socket_options(
        [](socket_t socket) { AllowListenerRebind(static_cast<int>(socket)); });
    http.set_read_timeout(CDayPage::DP_READ_TIMEOUT_S, 0);
    http.set_write_timeout(CDayPage::DP_WRITE_TIMEOUT_S, 0);
    http.set_keep_alive_max_count(1);
    http.set_keep_alive_timeout(1);
    http.set_payload_max_length(CDayPage::DP_PAYLOAD_MAX);
    http.new_task_queue = [this] {
        return new CPagePool([this] { SayKind(503, "", "(the connection waiting)"); });
    };
    http.set_default_headers(
        {{"X-Content-Type-Options", "nosniff"},
         {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"},
         {"Cache-Control", "no-store"}});

    // Who may read, and the days' paths, before any route: a day's path is read here
    // rather than by a pattern, whatever its length.
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (tAnsweringBusy) {
            SetText(res, 503, "The page is busy; try again in a moment.");
            res.set_header("Retry-After", "2");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!rules.Allows(req.remote_addr.c_str())) {
            SayRefused(req.remote_addr);
            SetText(res, 403, "This address may not read the page.");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.path.rfind(PD_DAY_PREFIX, 0) == 0) {
            if (req.method != "GET" && req.method != "HEAD") {
                SetText(res, 405, "The page takes GET only.");
                return httplib::Server::HandlerResponse::Handled;
            }
            downloads.ServeDayCsv(req.path, res, req.method == "HEAD");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    const httplib::Server::HandlerWithResponse onError = [this](const httplib::Request& req,
                                                                httplib::Response& res) {
        if (res.status != 403) {
            SayKind(res.status, req.method, req.path);
        }
        if (res.body.empty()) {
            SetText(res, res.status,
                    std::to_string(res.status) + ": " + KindOf(res.status, req.path));
        }
        return httplib::Server::HandlerResponse::Handled;
    };
    http.set_error_handler(onError);

    http.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(PA_INDEX_HTML, "text/html; charset=utf-8");
    });
    // Browsers ask for an icon unbidden; the page has none, and that is no bad request.
    http.Get(R"(/favicon\.ico)",
             [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    http.Get(R"(/page\.css)", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(PA_STYLE_CSS, "text/css; charset=utf-8");
    });
    http.Get(R"(/page\.js)", [](const httplib::Request&, httplib::Response& res) {
        std::string script = PA_SCRIPT_JS;
        const std::string mark = "@POLL_MS@";
        script.replace(script.find(mark), mark.size(), std::to_string(PA_POLL_MS));
        res.set_content(script, "text/javascript; charset=utf-8");
    });
    http.Get(R"(/live\.json)", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(*feed.Snapshot(), "application/json");
    });
    http.Get(R"(/days\.json)", [this](const httplib::Request&, httplib::Response& res) {
        downloads.ServeDayList(res);
    });
    http.Get(R"(/workbook\.xlsx)", [this](const httplib::Request&, httplib::Response& res) {
        downloads.ServeWorkbook(feed.TableName(), res);
    });
}

CDayPage::CDayPage() = default;

CDayPage::~CDayPage() {
    Stop();
}

int CDayPage::Start(const SPageConfig& config, IPageSource& source) {
    Stop();
    if (config.settings.port == 0) {
        return 1;
    }
    auto server = std::make_unique<SPageServer>(config, feed_);
    CByteString failure;
    server->rules.Parse(config.settings.allow.Text(), failure);  // checked when read
    server->Route();
    const std::string address = config.settings.address.Text();
    int port = config.settings.port;
    if (port == DP_ANY_PORT) {
        port = server->http.bind_to_any_port(address);
    } else if (!server->http.bind_to_port(address, port)) {
        port = -1;
    }
    if (port <= 0) {
        server->Say("the day page cannot listen on " + address + " port " +
                    std::to_string(config.settings.port) +
                    " (in use, or not allowed); going on without it");
        return 0;
    }
    if (!feed_.Start(source, config.dataSource.Text(), config.logPrefix.Text())) {
        server->Say("the day page cannot start its feed (no thread); going on without it");
        return 0;
    }
    auto listener = std::make_unique<CPageListener>(*server);
    if (!listener->Start()) {
        feed_.Stop();
        server->Say("the day page cannot start its server (no thread); going on without it");
        return 0;
    }
    const std::string readers = config.settings.allow.Length() > 0
                                    ? std::string("loopback and ") + config.settings.allow.Text()
                                    : std::string("loopback only");
    server->Say("the day page is served on http://" + address + ":" + std::to_string(port) +
                "/ (readers: " + readers + ")");
    port_ = port;
    listener_ = std::move(listener);
    server_ = std::move(server);
    return 1;
}

void CDayPage::Stop() {
    if (!server_) {
        return;
    }
    server_->downloads.Abandon();
    // The library's stop acts only once its loop runs; the loop starts soon after Start.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(DP_STOP_BOUND_MS);
    while (!server_->listenerDone.load() && std::chrono::steady_clock::now() < end) {
        if (server_->http.is_running()) {
            server_->http.stop();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    listener_->Stop();  // the pool's workers end with the loop
    listener_.reset();
    feed_.Stop();
    server_->Say("the day page stopped");
    server_.reset();
    port_ = 0;
}
