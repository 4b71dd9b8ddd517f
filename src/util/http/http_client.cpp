// The libcurl side of the HTTP client.
//
// Threads: libcurl does not support one connection cache shared by concurrent threads, so
// each request borrows a "slot" (a multi handle with its easy handle) from a small pool; a
// slot keeps its own live connections between the requests it serves. DNS answers and TLS
// sessions are shared by all slots through a share object guarded by one mutex per kind.
//
// Every transfer runs through the multi interface so that the idle limit can be checked
// with millisecond precision instead of libcurl's one-second low-speed check.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <mutex>

#include "util/http/curl_callbacks.h"
#include "util/http/http_client.h"
#include "util/http/proxy.h"
#include "util/http/request_checks.h"
#include "util/http/transfer_errors.h"

namespace kev::http {

namespace {

using namespace detail;

std::once_flag g_global_init_once;
CURLcode g_global_init_code = CURLE_OK;

CURLcode global_init() {
    std::call_once(g_global_init_once, [] {
        g_global_init_code = curl_global_init(CURL_GLOBAL_DEFAULT);
#ifndef _WIN32
        // With CURLOPT_NOSIGNAL (required for threads) libcurl leaves SIGPIPE alone, and a
        // write on a TLS connection the peer has closed would end the process.
        std::signal(SIGPIPE, SIG_IGN);
#endif
    });
    return g_global_init_code;
}

struct Slot {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;

    Slot() : multi(curl_multi_init()), easy(curl_easy_init()) {}
    ~Slot() {
        if (easy) {
            curl_easy_cleanup(easy);
        }
        if (multi) {
            curl_multi_cleanup(multi);
        }
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    bool valid() const { return multi && easy; }
};

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

constexpr std::size_t MAX_IDLE_SLOTS = 16;

// The caller's headers as libcurl's list; libcurl would add a form Content-Type and an
// Expect handshake of its own, so those are switched off unless the caller sets them.
Result<Slist, std::string> header_list_of(const Headers& headers) {
    Slist list;
    auto add_header = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (next) {
            (void)list.release();
            list.reset(next);
        }
        return next != nullptr;
    };
    for (const auto& h : headers) {
        if (!valid_header_name(h.name) || has_line_break(h.value)) {
            return fail("заголовок «" + h.name + "» недопустим");
        }
        // "Name;" is libcurl's way to send a header with an empty value.
        if (!add_header(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) {
            return fail(std::string("не хватило памяти"));
        }
    }
    if (!find_header(headers, "Content-Type")) {
        add_header("Content-Type:");
    }
    if (!find_header(headers, "Expect")) {
        add_header("Expect:");
    }
    return list;
}

// Everything but the method and the body: the address, TLS, limits, headers and the callbacks
// that fill t.
constexpr long STREAM_READ_BUFFER = 512L << 10;

void set_common_options(CURL* easy, const ClientOptions& options, const Request& request,
                        const std::string& wire_url, curl_slist* headers, Transfer& t,
                        char* errbuf) {
    curl_easy_setopt(easy, CURLOPT_URL, wire_url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    if (request.once) {
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    }
    // Loopback never goes through a proxy from the environment; any other host goes through
    // exactly the proxy proxy_for names, an empty one meaning none.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy_for(wire_url).c_str());
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
    // Windows: the roots of the user's certificate store.
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    if (!options.ca_file.empty()) {
        // CAINFO replaces the default bundle; the hashed system folder keeps the system
        // roots trusted beside the extra file.
        curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str());
#ifndef _WIN32
        curl_easy_setopt(easy, CURLOPT_CAPATH, "/etc/ssl/certs");
#endif
    }
    if (!options.user_agent.empty()) {
        curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
    }
    const auto total = request.timeout.value_or(options.timeout);
    if (total.count() > 0) {
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
    }
    if (options.connect_timeout.count() > 0) {
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options.connect_timeout.count()));
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header_line);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body_data);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
}

void set_method_and_body(CURL* easy, const std::string& method, const Request& request) {
    auto set_body = [&] {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    };
    if (method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        if (!request.body.empty()) {
            set_body();
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET");
        }
    } else if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method == "POST" && request.body_source) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body_source->size));
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &on_body_read);
        curl_easy_setopt(easy, CURLOPT_READDATA, request.body_source.get());
    } else if (method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        set_body();
    } else {
        if (!request.body.empty() || method == "PUT") {
            set_body();
        }
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
}

struct RunOutcome {
    CURLcode result = CURLE_OK;
    bool idle_expired = false;
    long os_errno = 0;
    bool request_sent = false;  // the whole request, body included, went out
};

// Whether the whole request left: its head was written and so was every byte of its body.
bool whole_request_sent(CURL* easy, const std::string& method, const Request& request) {
    long head_bytes = 0;
    curl_off_t body_bytes = 0;
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &head_bytes);
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &body_bytes);
    std::size_t body_size = 0;
    if (method == "POST" && request.body_source) {
        body_size = request.body_source->size;
    } else if (method != "HEAD") {
        body_size = request.body.size();
    }
    return head_bytes > 0 && static_cast<std::uint64_t>(body_bytes) >= body_size;
}

// Drives the transfer to its end; between polls it checks the request's idle limit, which
// bytes in either direction reset.
RunOutcome run_transfer(CURLM* multi, CURL* easy, const Request& request, Transfer& t) {
    RunOutcome run;
    curl_off_t last_sent = 0;
    for (;;) {
        int running = 0;
        const CURLMcode mc = curl_multi_perform(multi, &running);
        bool done = false;
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                run.result = msg->data.result;
                done = true;
            }
        }
        if (done) {
            return run;
        }
        if (mc != CURLM_OK || running == 0) {
            run.result = CURLE_RECV_ERROR;
            return run;
        }
        int wait_ms = 1000;
        if (request.idle_timeout) {
            curl_off_t sent = 0;
            curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &sent);
            const auto now = Clock::now();
            if (sent != last_sent) {
                last_sent = sent;
                t.last_activity = now;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                t.last_activity + *request.idle_timeout - now);
            if (left.count() <= 0) {
                run.idle_expired = true;
                return run;
            }
            wait_ms = static_cast<int>(std::min<long long>(left.count(), wait_ms));
        }
        curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
}

// The response of an ended transfer, with the reason its body is incomplete; a send error
// when no status line arrived.
Result<Response, SendError> response_of(const Request& request, const ClientOptions& options,
                                        Transfer& t, const RunOutcome& run, const char* errbuf) {
    const bool failed = run.idle_expired || run.result != CURLE_OK;
    const TransferPlace place{request.url, options.ca_file};
    if (!t.got_status) {
        const std::string cause = run.idle_expired
                                      ? std::string("operation timed out")
                                      : transfer_cause(static_cast<int>(run.result), errbuf,
                                                       static_cast<int>(run.os_errno), place);
        const std::string prefix =
            run.request_sent ? no_answer_prefix(request.url) : send_error_prefix(request.url);
        SendError error{prefix + cause, run.request_sent};
        error.host_not_found = !run.idle_expired && run.result == CURLE_COULDNT_RESOLVE_HOST;
        return fail(std::move(error));
    }
    Response response = std::move(t.response);
    if (failed) {
        if (t.aborted_by_caller) {
            response.body_error = "aborted by caller";
        } else if (t.too_large) {
            response.body_error = too_large_text(options.max_body_bytes);
        } else if (run.idle_expired) {
            response.body_error = "error decoding response body: operation timed out";
        } else {
            response.body_error = body_error_text(static_cast<int>(run.result), errbuf, place);
        }
    }
    if (t.handlers) {
        response.body.clear();
    }
    return response;
}

}  // namespace

struct Client::Impl {
    ClientOptions options;
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    mutable std::mutex pool_mutex;
    mutable std::vector<std::unique_ptr<Slot>> idle;

    ~Impl() {
        idle.clear();  // the easy handles must let go of the share first
        if (share) {
            curl_share_cleanup(share);
        }
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->locks[static_cast<size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->locks[static_cast<size_t>(data)].unlock();
    }

    std::unique_ptr<Slot> acquire() const {
        {
            std::lock_guard<std::mutex> guard(pool_mutex);
            if (!idle.empty()) {
                auto slot = std::move(idle.back());
                idle.pop_back();
                return slot;
            }
        }
        auto slot = std::make_unique<Slot>();
        if (!slot->valid()) {
            return nullptr;
        }
        return slot;
    }

    void release(std::unique_ptr<Slot> slot) const {
        std::lock_guard<std::mutex> guard(pool_mutex);
        if (idle.size() < MAX_IDLE_SLOTS) {
            idle.push_back(std::move(slot));
        }
    }

    Result<Response, SendError> perform(const Request& request,
                                        const StreamHandlers* handlers) const;
};

Result<Client, std::string> Client::create(ClientOptions options) {
    if (global_init() != CURLE_OK) {
        return fail(std::string("не удалось инициализировать libcurl"));
    }
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->share = curl_share_init();
    if (!impl->share) {
        return fail(std::string("не удалось инициализировать libcurl"));
    }
    curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
    curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return Client(std::move(impl));
}

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

const ClientOptions& Client::options() const {
    return impl_->options;
}

Result<Response, SendError> Client::send(const Request& request) const {
    return impl_->perform(request, nullptr);
}

Result<Response, SendError> Client::send_streamed(const Request& request,
                                                  const StreamHandlers& handlers) const {
    return impl_->perform(request, &handlers);
}

Result<Response, SendError> Client::Impl::perform(const Request& request,
                                                  const StreamHandlers* handlers) const {
    const std::string method = request.method.empty() ? std::string("GET") : request.method;
    auto refuse = [&](const std::string& cause) {
        return fail(SendError{send_error_prefix(request.url) + "builder error: " + cause});
    };
    if (!valid_method(method)) {
        return refuse("метод «" + method + "» недопустим");
    }
    if (has_line_break(request.url)) {
        return refuse("в адресе перевод строки");
    }
    const std::string wire_url = encode_url(request.url);
    auto header_list = header_list_of(request.headers);
    if (!header_list) {
        return refuse(header_list.error());
    }

    auto slot = acquire();
    if (!slot) {
        return refuse("не хватило памяти");
    }
    CURL* easy = slot->easy;
    curl_easy_reset(easy);

    Transfer t;
    t.handlers = handlers;
    t.max_body = options.max_body_bytes;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(easy, CURLOPT_SHARE, share);
    set_common_options(easy, options, request, wire_url, header_list->get(), t, errbuf);
    set_method_and_body(easy, method, request);
    if (handlers) {
        // A stream can carry an event of a hundred megabytes: libcurl's 16 KiB reads made
        // thousands of receive calls and handler calls for it. A read returns what has come,
        // so a small event is not held back.
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, STREAM_READ_BUFFER);
    }

    CURLM* multi = slot->multi;
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        return refuse("не хватило памяти");
    }
    RunOutcome run = run_transfer(multi, easy, request, t);
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &run.os_errno);
    run.request_sent = whole_request_sent(easy, method, request);
    curl_multi_remove_handle(multi, easy);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    release(std::move(slot));
    return response_of(request, options, t, run, errbuf);
}

}  // namespace kev::http
