// Stand-in servers over cpp-httplib. Each server handles every connection on a thread of its
// own, so hung requests never starve the others, and answers one request per connection, so
// that stop() never waits on an idle kept-alive connection.
#include "standin/standin.h"

#include <fcntl.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <list>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace kev::standin {

namespace {

// Gives each job from httplib a new thread, with no upper limit. Finished threads are joined at
// the next enqueue, and whatever remains is joined in shutdown.
class ThreadPerConnection : public httplib::TaskQueue {
  public:
    void enqueue(std::function<void()> fn) override {
        std::lock_guard<std::mutex> guard(mutex_);
        reap();
        // Shared by the thread and its list entry. It is set as the thread's last act, so joining
        // a worker marked done hardly waits.
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back({std::thread([fn = std::move(fn), done] {
                                fn();
                                done->store(true);
                            }),
                            done});
    }

    void shutdown() override {
        // The list is taken out under the lock and joined without it. The joins last until every
        // job returns, so waiting requests must have been released beforehand, as Server::stop
        // does.
        std::list<Worker> workers;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            workers.swap(workers_);
        }
        for (auto& w : workers) {
            w.thread.join();
        }
    }

  private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    // Needs mutex_ held. The join must come before the erase, because destroying a joinable
    // std::thread ends the program.
    void reap() {
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex mutex_;
    std::list<Worker> workers_;
};

// With prefix set, path is only the start to match: "/api/" then takes "/api/albums" as well.
struct Route {
    std::string method;
    std::string path;
    bool prefix = false;
    Handler handler;
};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool is_local_meta_header(const std::string& name) {
    // httplib adds these to every request it parses; no client sent them.
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

// The server whose handler runs on this thread, so that stop() called from a handler does
// not wait for that very handler.
thread_local const void* t_handling_server = nullptr;

// Marks the thread for the length of one handle() call; the destructor clears the mark on early
// returns and exceptions too.
struct HandlingScope {
    explicit HandlingScope(const void* server) { t_handling_server = server; }
    ~HandlingScope() { t_handling_server = nullptr; }
    HandlingScope(const HandlingScope&) = delete;
    HandlingScope& operator=(const HandlingScope&) = delete;
};

Reply not_found(const RecordedRequest&) {
    return Reply::json(R"({"error":"not found"})", 404);
}

}  // namespace

// Lower-cases the argument as record() did the stored names, so "Content-Type" finds
// "content-type".
std::string RecordedRequest::header(const std::string& lower_name) const {
    const auto it = headers.find(lower(lower_name));
    return it == headers.end() ? std::string() : it->second;
}

Reply Reply::json(const std::string& body, int status) {
    Reply r;
    r.status = status;
    r.content_type = "application/json";
    r.body = body;
    return r;
}

Reply Reply::text(const std::string& body, int status, const std::string& content_type) {
    Reply r;
    r.status = status;
    r.content_type = content_type;
    r.body = body;
    return r;
}

Reply Reply::html(int status) {
    const std::string code = std::to_string(status);
    Reply r;
    r.status = status;
    r.content_type = "text/html; charset=utf-8";
    r.body = "\n<!DOCTYPE html>\n<html><head><title>" + code + "</title></head><body><h1>" + code +
             "</h1><p>The requested page is not available.</p></body></html>\n";
    return r;
}

// Three locks split the state: mutex for what requests read, life_mutex for starting and stopping,
// stop_mutex for the flag that waiting requests watch. A handler is called with none of them held.
struct Server::Impl {
    mutable std::mutex mutex;  // routes, log, listener
    std::vector<Route> routes;
    Handler fallback = not_found;
    std::vector<RecordedRequest> log;
    std::function<void(const RecordedRequest&)> listener;

    std::mutex life_mutex;  // start/stop
    std::unique_ptr<httplib::Server> http;
    std::thread thread;
    // Stays set after a stop, so url() keeps its value and the next start can try the same port.
    std::atomic<int> port{0};
    std::atomic<bool> running{false};
    bool join_pending = false;  // stopped from a handler: the listener thread ends later

    std::mutex stop_mutex;
    std::condition_variable stop_cv;
    // Set by stop() and cleared by start(); wait() checks it under stop_mutex.
    bool stopping = false;

    RecordedRequest record(const httplib::Request& req) const;
    void handle(const httplib::Request& req, httplib::Response& res);
    // Waits up to d, or until the server stops; false when it stopped.
    bool wait(std::optional<std::chrono::milliseconds> d);
    // Waits for a listener stopped from a handler to end. life_mutex held.
    void finish_pending_stop() {
        // The listener ends only after its workers do, so calling this on one of this server's
        // handler threads would wait for itself. http goes after the join because the listener
        // still uses it.
        if (join_pending) {
            thread.join();
            http.reset();
            join_pending = false;
        }
    }
};

RecordedRequest Server::Impl::record(const httplib::Request& req) const {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    // The query is cut from the raw target, still encoded: "/api/albums?page=2" gives "page=2".
    if (const auto q = req.target.find('?'); q != std::string::npos) {
        r.query = req.target.substr(q + 1);
    }
    // emplace leaves an existing name alone, so "a=1&a=2" records a as 1.
    for (const auto& [k, v] : req.params) {
        r.params.emplace(k, v);
    }
    for (const auto& [k, v] : req.headers) {
        // The check needs the upper-case spelling, so it comes before lower().
        if (!is_local_meta_header(k)) {
            r.headers.emplace(lower(k), v);
        }
    }
    r.body = req.body;
    if (req.is_multipart_form_data()) {
        for (const auto& [name, f] : req.files) {
            r.parts.push_back(FormPart{f.name, f.filename, f.content_type, f.content});
            // A part without a file name is taken as a plain form field. A query parameter of the
            // same name, entered earlier, keeps its value.
            if (f.filename.empty()) {
                r.params.emplace(f.name, f.content);
            }
        }
    }
    return r;
}

bool Server::Impl::wait(std::optional<std::chrono::milliseconds> d) {
    std::unique_lock<std::mutex> lock(stop_mutex);
    if (d) {
        // The predicate is checked before sleeping and on each wake-up, so a stopping server
        // returns at once and a spurious wake-up changes nothing. With 100 ms, the result is true
        // after the full time, or false as soon as a stop comes.
        return !stop_cv.wait_for(lock, *d, [&] { return stopping; });
    }
    stop_cv.wait(lock, [&] { return stopping; });
    return false;
}

// Records the request, picks a handler, tells the listener, runs the handler, then plays out the
// reply: delay first, then a hang, then a stream, a cut body or a plain one.
void Server::Impl::handle(const httplib::Request& req, httplib::Response& res) {
    HandlingScope scope(this);
    RecordedRequest r = record(req);
    Handler handler;
    std::function<void(const RecordedRequest&)> notify;
    {
        // Handler and listener are copied here and called after the lock is released, so they may
        // call requests() or route() on this same server without deadlock.
        std::lock_guard<std::mutex> guard(mutex);
        log.push_back(r);
        notify = listener;
        // Searching from the newest route makes later ones win. A "*" prefix route "/api/" added
        // after GET "/api/x" hides it; added before, it serves only the rest.
        for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
            const bool method_ok = it->method == "*" || it->method == r.method;
            // rfind with position 0 tests only the start of the path; an empty prefix matches
            // every path.
            const bool path_ok = it->prefix ? r.path.rfind(it->path, 0) == 0 : r.path == it->path;
            if (method_ok && path_ok) {
                handler = it->handler;
                break;
            }
        }
        if (!handler) {
            handler = fallback;
        }
    }
    // Runs before the handler, so a request that later hangs or fails has already been reported.
    if (notify) {
        notify(r);
    }

    Reply reply;
    try {
        reply = handler(r);
    } catch (const std::exception& e) {
        reply = Reply::text(std::string("stand-in handler failed: ") + e.what(), 500);
    }

    if (reply.delay.count() > 0 && !wait(reply.delay)) {
        res.status = 503;
        res.set_content("stand-in stopped", "text/plain");
        return;
    }
    if (reply.fault == Fault::Hang) {
        // The result is ignored because an untimed wait ends only when the server stops.
        wait(std::nullopt);
        res.status = 503;
        res.set_content("stand-in stopped", "text/plain");
        return;
    }

    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) {
        res.headers.emplace(k, v);
    }
    // A stream takes precedence over body and over the two mid-body faults, but delay and Hang
    // have already been applied.
    if (reply.stream) {
        struct SinkWriter final : StreamWriter {
            SinkWriter(httplib::DataSink& s, Impl& i) : sink(s), impl(i) {}
            bool write(const std::string& piece) override {
                // In chunked encoding a zero-length chunk marks the end of the body, so an empty
                // piece is not passed on and counts as written.
                return piece.empty() || sink.write(piece.data(), piece.size());
            }
            bool wait(std::chrono::milliseconds d) override { return impl.wait(d); }
            httplib::DataSink& sink;
            Impl& impl;
        };
        // httplib calls the provider after handle() has returned and reply is gone, so the
        // function is copied into it.
        auto stream = reply.stream;
        res.set_chunked_content_provider(
            reply.content_type, [this, stream](std::size_t, httplib::DataSink& sink) {
                SinkWriter writer(sink, *this);
                if (!stream(writer))
                    return false;  // httplib closes the connection without the last chunk
                sink.done();
                return true;
            });
        return;
    }
    if (reply.fault == Fault::CloseMidBody || reply.fault == Fault::StallMidBody) {
        // The part must not be empty: the provider below tells its first call from the next by the
        // offset, which moves only when bytes are sent.
        auto part =
            std::make_shared<std::string>(reply.body.empty() ? std::string(64, 'x') : reply.body);
        // Declares more than will be sent: a 10-byte body announces 36 bytes, an empty one sends
        // 64 and announces 144.
        const std::size_t declared = part->size() * 2 + 16;
        const bool stall = reply.fault == Fault::StallMidBody;
        res.set_content_provider(
            declared, reply.content_type,
            [this, part, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // httplib calls again while declared bytes are outstanding. For 10 bytes, the call
                // at offset 0 sends them and the call at offset 10 stalls or closes.
                if (offset == 0) {
                    sink.write(part->data(), part->size());
                    return true;
                }
                if (stall) {
                    wait(std::nullopt);
                }
                return false;  // httplib closes the connection mid-body
            });
        return;
    }
    res.set_content(reply.body, reply.content_type);
}

Server::Server() : impl_(std::make_unique<Impl>()) {}

Server::~Server() {
    stop();
}

void Server::start() {
    std::lock_guard<std::mutex> life(impl_->life_mutex);
    if (impl_->running) {
        return;
    }
    // Must precede the new thread: assigning to a std::thread that is still joinable ends the
    // program.
    impl_->finish_pending_stop();
    // Held locally until the listener runs, so a failed bind throws with the server still marked
    // as not running.
    auto http = std::make_unique<httplib::Server>();
    // httplib takes ownership of the queue and deletes it.
    http->new_task_queue = [] { return new ThreadPerConnection; };
    http->set_keep_alive_max_count(1);
    http->set_keep_alive_timeout(1);
    http->set_read_timeout(5);
    http->set_write_timeout(5);
    Impl* impl = impl_.get();
    auto handler = [impl](const httplib::Request& req, httplib::Response& res) {
        impl->handle(req, res);
    };
    // Matches every path, leaving the choice of route to handle(). httplib keeps handlers per
    // method and sends HEAD through the GET one.
    const std::string any = ".*";
    http->Get(any, handler);
    http->Post(any, handler);
    http->Put(any, handler);
    http->Patch(any, handler);
    http->Delete(any, handler);
    http->Options(any, handler);

    int port = impl_->port.load();
    // The first start takes any free port. A restart tries the old one and takes another if that
    // fails, so read port() again after each start.
    if (port == 0 || !http->bind_to_port("127.0.0.1", port)) {
        port = http->bind_to_any_port("127.0.0.1");
    }
    if (port <= 0) {
        throw std::runtime_error("stand-in: cannot listen on 127.0.0.1");
    }
    impl_->port = port;
    {
        std::lock_guard<std::mutex> guard(impl_->stop_mutex);
        // Cleared before listening; otherwise a delayed or hanging request would be released at
        // once.
        impl_->stopping = false;
    }
    httplib::Server* raw = http.get();
    impl_->thread = std::thread([raw] { raw->listen_after_bind(); });
    // stop() is a no-op for httplib until its loop runs, so wait for it.
    while (!raw->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    impl_->http = std::move(http);
    impl_->running = true;
}

void Server::stop() {
    std::lock_guard<std::mutex> life(impl_->life_mutex);
    if (!impl_->running) {
        return;
    }
    {
        // Changing the flag under the lock keeps a request that has just checked it, but is not
        // yet asleep, from missing the notification.
        std::lock_guard<std::mutex> guard(impl_->stop_mutex);
        impl_->stopping = true;
    }
    impl_->stop_cv.notify_all();
    impl_->http->stop();  // closes the listening socket: the port refuses from here on
    impl_->running = false;
    // The mark holds the Impl address, so only a handler of this very server skips the join. A
    // handler on primary that stops site waits for site's thread as usual.
    if (t_handling_server == impl_.get()) {
        impl_->join_pending = true;
        return;
    }
    // The listener joins its workers before it ends, so no request of this server is being handled
    // after this. Only then can http be destroyed.
    impl_->thread.join();
    impl_->http.reset();
}

bool Server::running() const {
    return impl_->running;
}

std::uint16_t Server::port() const {
    return static_cast<std::uint16_t>(impl_->port.load());
}

std::string Server::url() const {
    return "http://127.0.0.1:" + std::to_string(port());
}

// May be called while the server runs; requests matched afterwards see the new route.
void Server::route(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->routes.push_back({method, path, false, std::move(handler)});
}

void Server::route(const std::string& method, const std::string& path, Reply reply) {
    route(method, path, [reply](const RecordedRequest&) { return reply; });
}

void Server::route_prefix(const std::string& method, const std::string& prefix, Handler handler) {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->routes.push_back({method, prefix, true, std::move(handler)});
}

// An empty handler restores the default 404, since calling an empty std::function would throw.
void Server::fallback(Handler handler) {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->fallback = handler ? std::move(handler) : Handler(not_found);
}

// Replaces the previous listener; an empty one turns reporting off. Requests run in parallel and
// may still hold a copy of the old one, so a listener must do its own locking and what it refers
// to must outlive such calls.
void Server::on_request(std::function<void(const RecordedRequest&)> listener) {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->listener = std::move(listener);
}

std::vector<RecordedRequest> Server::requests() const {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->log;
}

// Compares the path without its query, so "/api/x" also finds a request for "/api/x?a=1".
std::vector<RecordedRequest> Server::requests_to(const std::string& path) const {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    std::vector<RecordedRequest> out;
    for (const auto& r : impl_->log) {
        if (r.path == path) {
            out.push_back(r);
        }
    }
    return out;
}

void Server::clear_requests() {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->log.clear();
}

// If one start throws, the members are destroyed and the servers already running are stopped by
// their destructors.
ServiceStandin::ServiceStandin() {
    site.start();
    primary.start();
    reserve.start();
}

void ServiceStandin::write_config(const std::filesystem::path& base_dir,
                                  const std::map<std::string, std::string>& extra) const {
    nlohmann::json config = nlohmann::json::object();
    config["site_base"] = site_base();
    config["primary_base"] = primary_base();
    config["reserve_base"] = reserve_base();
    // Applied after the three bases, so an extra key of the same name replaces one. The text 50
    // becomes a number, while abc becomes a string.
    for (const auto& [key, text] : extra) {
        // Values are JSON texts; anything that does not parse is taken as a plain string.
        auto value = nlohmann::json::parse(text, nullptr, false);
        config[key] = value.is_discarded() ? nlohmann::json(text) : value;
    }
    std::filesystem::create_directories(base_dir);
    const auto target = base_dir / "kevrolin.json";
    const auto temp = base_dir / "kevrolin.json.tmp";
    // Only its owner may read it, as the program asks of a file with the subscriber key:
    // made 0600 before a byte is written, so no other user reads it meanwhile.
    std::filesystem::remove(temp);
    // The mode counts only for a newly created file, so an old temp file is removed first and
    // O_EXCL refuses one that appears in between.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("stand-in: cannot create " + temp.string());
    }
    const std::string text = config.dump(2) + "\n";
    std::size_t written = 0;
    while (written < text.size()) {
        // write() may take less than asked: after 60 of 100 bytes, the next call sends the
        // remaining 40.
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("stand-in: cannot write " + temp.string());
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Both names are in the same directory, so the rename replaces the target in one step and a
    // reader sees the old file or the complete new one.
    std::filesystem::rename(temp, target);
}

}  // namespace kev::standin
