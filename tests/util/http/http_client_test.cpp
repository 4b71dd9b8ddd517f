#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "standin/standin.h"
#include "support/time_scale.h"
#include "util/http/http_client.h"

namespace kev::http {
namespace {

using namespace std::chrono_literals;
using standin::Fault;
using standin::RecordedRequest;
using standin::Reply;

// Each test gets a new fixture object and so its own server, which keeps routes and recorded
// requests from leaking between tests.
class HttpClientTest : public ::testing::Test {
  protected:
    void SetUp() override { server.start(); }

    Client make_client(ClientOptions options = {}) {
        auto c = Client::create(std::move(options));
        // ASSERT_TRUE cannot be used here: it returns without a value, and this function must
        // return a Client.
        EXPECT_TRUE(c.ok());
        return std::move(c).value();
    }

    // Joins the path on as it stands, with no escaping, so a test decides exactly what the client
    // is given. The method stays at its default, which the server sees as GET.
    Request get(const std::string& path) {
        Request r;
        r.url = server.url() + path;
        return r;
    }

    standin::Server server;
};

TEST_F(HttpClientTest, StatusHeadersAndBody) {
    Reply reply = Reply::text("тело ответа", 201);
    reply.headers.emplace("X-Kev", "one");
    reply.headers.emplace("Set-Cookie", "a=1");
    server.route("GET", "/api/x", reply);
    auto client = make_client();
    // The query is already percent-encoded and must arrive unchanged. If it were encoded again,
    // %D0 would turn into %25D0 and the server would not decode it to "д".
    auto request = get("/api/x?q=%D0%B4&n=1");
    request.headers.push_back({"Authorization", "Bearer t0k"});

    auto r = client.send(request);
    ASSERT_TRUE(r.ok()) << r.error().description;
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, "тело ответа");
    EXPECT_FALSE(r->body_error);
    // The reply named this header "X-Kev"; looking it up in lower case shows that the case of
    // names does not matter.
    EXPECT_EQ(r->header("x-kev"), "one");
    EXPECT_EQ(r->header("content-type"), "text/plain; charset=utf-8");

    const auto seen = server.requests_to("/api/x");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].query, "q=%D0%B4&n=1");
    EXPECT_EQ(seen[0].params.at("q"), "д");
    EXPECT_EQ(seen[0].header("authorization"), "Bearer t0k");
    EXPECT_EQ(seen[0].header("user-agent"), "kevrolin-client");
    EXPECT_EQ(seen[0].body, "");
}

TEST_F(HttpClientTest, MethodsSendTheirBodyWithTheGivenHeadersOnly) {
    // The route takes in each method and path the cases use and echoes method and body, so the
    // reply alone proves what arrived.
    server.route_prefix(
        "*", "/", [](const RecordedRequest& r) { return Reply::text(r.method + ":" + r.body); });
    auto client = make_client();
    struct Case {
        const char* method;
        std::string body;
        std::string content_type;
    };
    const Case cases[] = {
        {"POST", R"({"a":1})", "application/json"},
        {"PUT", "", ""},
        {"DELETE", "", ""},
        {"PATCH", "x=1", "text/plain"},
        {"POST", "", ""},
    };
    for (const auto& c : cases) {
        // The record is emptied for each case so that the single entry checked below belongs to
        // this request.
        server.clear_requests();
        auto request = get("/m");
        request.method = c.method;
        request.body = c.body;
        // For rows without a type no header is given, and the server must then see none: a client
        // that filled in a default Content-Type for a POST would fail here.
        if (!c.content_type.empty()) {
            request.headers.push_back({"Content-Type", c.content_type});
        }
        auto r = client.send(request);
        ASSERT_TRUE(r.ok()) << c.method << ": " << r.error().description;
        EXPECT_EQ(r->body, std::string(c.method) + ":" + c.body);
        const auto seen = server.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].header("content-type"), c.content_type) << c.method;
        // An Expect header would ask the server for a go-ahead before the body is sent, which can
        // hold the upload up.
        EXPECT_EQ(seen[0].header("expect"), "") << c.method;
    }
}

TEST_F(HttpClientTest, LargeUploadArrivesWhole) {
    server.route("POST", "/up", [](const RecordedRequest& r) {
        // The server answers with the number of bytes it got, 3145728 here, so a cut upload shows
        // without sending the body back.
        return Reply::text(std::to_string(r.body.size()));
    });
    auto client = make_client();
    auto request = get("/up");
    request.method = "POST";
    request.body.assign(3 * 1024 * 1024, 'z');
    request.headers.push_back({"Content-Type", "application/octet-stream"});
    auto r = client.send(request);
    ASSERT_TRUE(r.ok()) << r.error().description;
    EXPECT_EQ(r->body, std::to_string(request.body.size()));
}

// A reply of gigabytes was once read whole before anything refused it.
TEST_F(HttpClientTest, BodyReadIntoMemoryIsCapped) {
    struct Case {
        const char* what;
        std::size_t limit;
        std::size_t size;
        std::optional<std::string> error;
    };
    const std::size_t mib = std::size_t{1} << 20;
    // The limit is inclusive: 4194304 bytes pass under a 4 MiB limit and 4194305 do not. The
    // message names the limit, not the size of the reply.
    const Case cases[] = {
        {"at the limit", 4 * mib, 4 * mib, std::nullopt},
        {"one byte over", 4 * mib, 4 * mib + 1, "ответ сервера больше 4 МиБ"},
        {"far over", 1 * mib, 8 * mib, "ответ сервера больше 1 МиБ"},
        {"default limit", ClientOptions{}.max_body_bytes, 65 * mib, "ответ сервера больше 64 МиБ"},
    };
    for (const auto& c : cases) {
        server.route("GET", "/big", Reply::text(std::string(c.size, 'x')));
        ClientOptions options;
        options.max_body_bytes = c.limit;
        auto client = make_client(options);
        auto r = client.send(get("/big"));
        // An oversized body is not a failed send. The status is still reported, the excess goes
        // into body_error, and the body kept in memory stays within the limit.
        ASSERT_TRUE(r.ok()) << c.what;
        EXPECT_EQ(r->status, 200) << c.what;
        EXPECT_EQ(r->body_error, c.error) << c.what;
        EXPECT_LE(r->body.size(), c.limit) << c.what;
        // Only the 65 MiB row is skipped; the three smaller ones are fetched again as streams.
        if (c.size > 10 * mib)
            continue;
        // Streamed bodies stay the caller's to bound.
        std::size_t streamed = 0;
        StreamHandlers handlers;
        handlers.on_data = [&](std::string_view piece) {
            streamed += piece.size();
            return true;
        };
        // This is the same client with the same max_body_bytes, so the "one byte over" and "far
        // over" rows show that the limit does not apply to streams.
        auto s = client.send_streamed(get("/big"), handlers);
        ASSERT_TRUE(s.ok()) << c.what;
        EXPECT_FALSE(s->body_error) << c.what;
        EXPECT_EQ(streamed, c.size) << c.what;
    }
}

TEST_F(HttpClientTest, CyrillicAndBlanksInTheUrlGoOutEncoded) {
    // The route is given in decoded form and the client gets the raw blank and Cyrillic letters. A
    // blank sent as it is would split the request line, so a match means that the client encoded
    // the path and the server decoded it again.
    server.route("GET", "/api/фото 1.jpg", Reply::text("found"));
    auto client = make_client();
    auto r = client.send(get("/api/фото 1.jpg?имя=да"));
    ASSERT_TRUE(r.ok()) << r.error().description;
    EXPECT_EQ(r->body, "found");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].params.at("имя"), "да");
}

TEST_F(HttpClientTest, RedirectsAreNotFollowed) {
    Reply moved = Reply::text("", 302);
    moved.headers.emplace("Location", "/elsewhere");
    server.route("GET", "/old", moved);
    auto client = make_client();
    auto r = client.send(get("/old"));
    // A redirect is an ordinary response: the caller gets the 302 with its Location, and no second
    // request goes out.
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(r->header("Location"), "/elsewhere");
    EXPECT_TRUE(server.requests_to("/elsewhere").empty());
}

TEST_F(HttpClientTest, RefusedPortIsASendErrorNamingTheUrl) {
    // The address is taken while the server runs. After stop() nothing listens on that port, so
    // the connection is refused.
    const std::string url = server.url() + "/api/x";
    server.stop();
    auto client = make_client();
    Request request;
    request.url = url;
    auto r = client.send(request);
    ASSERT_FALSE(r.ok());
    const auto& d = r.error().description;
    // rfind with position 0 can match only at the very start, so comparing with 0 tests for a
    // prefix.
    EXPECT_EQ(d.rfind("error sending request for url (" + url + "): ", 0), 0u) << d;
    EXPECT_NE(d.find("connection refused"), std::string::npos) << d;
}

TEST_F(HttpClientTest, PlainServerOnHttpsIsATlsSendError) {
    auto client = make_client();
    Request request;
    // The port is that of the plain HTTP server, so the TLS handshake cannot succeed. The timeout
    // bounds the test should both sides wait for each other.
    request.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
    request.timeout = 5s;
    auto r = client.send(request);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().description.find("tls error"), std::string::npos) << r.error().description;
}

TEST_F(HttpClientTest, RequestTimeoutAndClientDefaultTimeout) {
    Reply hang;
    hang.fault = Fault::Hang;
    server.route("GET", "/hang", hang);

    // Times one send against the hanging route. The ASSERT inside leaves only the lambda, so the
    // second check still runs if the first one fails.
    auto check = [&](const Client& client, const Request& request) {
        const auto start = std::chrono::steady_clock::now();
        auto r = client.send(request);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(r.ok());
        const auto& d = r.error().description;
        EXPECT_EQ(d.rfind("error awaiting response for url (" + request.url + "): ", 0), 0u) << d;
        EXPECT_NE(d.find("timed out"), std::string::npos) << d;
        // The lower bound is a little under the 300 ms limit to allow for timer rounding. It
        // catches a call that fails at once for another reason, and the upper bound catches a
        // limit that is ignored.
        EXPECT_GE(took, 250ms);
        EXPECT_LT(took, 3s);
    };
    auto per_request = get("/hang");
    per_request.timeout = 300ms;
    check(make_client(), per_request);

    // Here the request has no timeout of its own, so the one set in the client's options must take
    // effect.
    ClientOptions short_default;
    short_default.timeout = 300ms;
    check(make_client(short_default), get("/hang"));
}

// A port that takes connections (the kernel completes them) and never reads or answers.
class SilentListener {
  public:
    // The address is zeroed, so the port is 0 and the kernel picks a free one; getsockname then
    // reads it back, and ntohs turns it into host byte order. There is no accept call: connections
    // wait in the listen queue. EXPECT is used because ASSERT does not compile in a constructor.
    SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
        EXPECT_EQ(::listen(fd_, 8), 0);
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    // The path and query are part of the address so that the error text is checked against a full
    // URL.
    std::string address(const std::string& scheme) const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + "/api/albums?page=1";
    }

  private:
    int fd_;
    int port_ = 0;
};

// A request that left whole and got no answer may have been acted on; one that never left
// whole was not. The description tells them apart.
TEST_F(HttpClientTest, TimeOutTextSaysWhetherTheRequestLeft) {
    SilentListener silent;
    Reply hang;
    hang.fault = Fault::Hang;
    server.route("POST", "/hang", hang);
    struct Case {
        const char* what;
        Request request;
        const char* prefix;
    };
    auto request = [](std::string url, std::string method, std::string body) {
        Request r;
        r.url = std::move(url);
        r.method = std::move(method);
        r.body = std::move(body);
        r.timeout = kev::testing::scaled(400ms);
        return r;
    };
    // A small GET fits into the kernel's socket buffers, so it counts as sent although the peer
    // never reads it. A body of 16 MiB is meant to overfill them, so the upload stalls partway.
    // With https the handshake comes first, and since it gets no answer the request itself never
    // starts.
    const std::vector<Case> cases = {
        {"a GET the peer took in", request(silent.address("http"), "GET", ""),
         "error awaiting response for url ("},
        {"a POST the server read", request(server.url() + "/hang", "POST", R"({"a":1})"),
         "error awaiting response for url ("},
        {"a body the peer never read",
         request(silent.address("http"), "POST", std::string(std::size_t{16} << 20, 'x')),
         "error sending request for url ("},
        {"a TLS handshake never answered", request(silent.address("https"), "GET", ""),
         "error sending request for url ("},
    };
    auto client = make_client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = client.send(c.request);
        ASSERT_FALSE(r.ok());
        const auto& d = r.error().description;
        EXPECT_EQ(d.rfind(std::string(c.prefix) + c.request.url + "): ", 0), 0u) << d;
        EXPECT_NE(d.find("timed out"), std::string::npos) << d;
    }
}

// Runs the idle limit at three moments: before a status, in the middle of a body, and over a reply
// that is late but within the limit.
TEST_F(HttpClientTest, IdleTimeoutBeforeAndAfterTheStatus) {
    Reply hang;
    hang.fault = Fault::Hang;
    server.route("GET", "/hang", hang);
    Reply stall = Reply::text("first part");
    stall.fault = Fault::StallMidBody;
    server.route("GET", "/stall", stall);
    Reply slow = Reply::text("late");
    // The delay of 100 ms is well inside the 2 s idle limit given below, so this reply must come
    // through whole.
    slow.delay = 100ms;
    server.route("GET", "/slow", slow);
    auto client = make_client();

    auto before = get("/hang");
    before.idle_timeout = kev::testing::scaled(300ms);
    const auto start = std::chrono::steady_clock::now();
    auto r1 = client.send(before);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kev::testing::scaled(3s));
    // No status had arrived, so there is nothing to return and the whole send fails.
    ASSERT_FALSE(r1.ok());
    EXPECT_NE(r1.error().description.find("timed out"), std::string::npos);

    auto after = get("/stall");
    after.idle_timeout = kev::testing::scaled(300ms);
    auto r2 = client.send(after);
    // The status was already in when the body stalled, so the result is ok: it keeps the part
    // received and reports the time-out in body_error.
    ASSERT_TRUE(r2.ok()) << r2.error().description;
    EXPECT_EQ(r2->status, 200);
    EXPECT_EQ(r2->body, "first part");
    ASSERT_TRUE(r2->body_error);
    EXPECT_NE(r2->body_error->find("timed out"), std::string::npos) << *r2->body_error;

    auto quick = get("/slow");
    quick.idle_timeout = 2s;
    auto r3 = client.send(quick);
    ASSERT_TRUE(r3.ok());
    EXPECT_EQ(r3->body, "late");
    EXPECT_FALSE(r3->body_error);
}

TEST_F(HttpClientTest, ConnectionClosedMidBodyIsABodyError) {
    Reply cut = Reply::text("half of it");
    cut.fault = Fault::CloseMidBody;
    server.route("GET", "/cut", cut);
    auto client = make_client();
    auto r = client.send(get("/cut"));
    ASSERT_TRUE(r.ok()) << r.error().description;
    EXPECT_EQ(r->status, 200);
    // The bytes that came before the close are kept, so a caller must look at body_error to tell a
    // cut body from a complete one.
    EXPECT_EQ(r->body, "half of it");
    ASSERT_TRUE(r->body_error);
    EXPECT_EQ(*r->body_error,
              "error decoding response body: connection closed before message completed");
}

TEST_F(HttpClientTest, StreamedReadingInPieces) {
    std::string big;
    // Counting numbers make each stretch of the body different, so a lost, repeated or swapped
    // piece changes the text; one repeated letter would hide a swap.
    for (int i = 0; big.size() < 600 * 1024; ++i) {
        big += std::to_string(i) + ",";
    }
    Reply reply = Reply::text(big, 200, "application/octet-stream");
    server.route("GET", "/big", reply);
    auto client = make_client();

    int heads = 0;
    int pieces = 0;
    std::string got;
    StreamHandlers handlers;
    // Must be called once and before the first piece, which the empty got proves. Returning true
    // lets the transfer go on.
    handlers.on_head = [&](std::uint16_t status, const Headers& headers) {
        ++heads;
        EXPECT_EQ(status, 200);
        EXPECT_EQ(find_header(headers, "content-length"), std::to_string(big.size()));
        EXPECT_TRUE(got.empty());
        return true;
    };
    handlers.on_data = [&](std::string_view piece) {
        ++pieces;
        // A string_view does not own its bytes, so they are copied out during the call.
        got.append(piece);
        return true;
    };
    auto r = client.send_streamed(get("/big"), handlers);
    ASSERT_TRUE(r.ok()) << r.error().description;
    EXPECT_EQ(r->status, 200);
    // The pieces went to the handler, so the result holds the status but no second copy of the
    // body.
    EXPECT_TRUE(r->body.empty());
    EXPECT_FALSE(r->body_error);
    EXPECT_EQ(heads, 1);
    // More than one call shows that the body was handed over as it came in and not gathered first.
    EXPECT_GT(pieces, 1);
    EXPECT_EQ(got, big);
}

TEST_F(HttpClientTest, StreamedCallerCanStop) {
    server.route("GET", "/big", Reply::text(std::string(300 * 1024, 'q')));
    auto client = make_client();

    StreamHandlers stop_at_head;
    // Refusing at the head must end the transfer before on_data is called even once; a call there
    // is recorded as a failure.
    stop_at_head.on_head = [](std::uint16_t, const Headers&) { return false; };
    stop_at_head.on_data = [](std::string_view) {
        ADD_FAILURE() << "data after a refused head";
        return true;
    };
    auto r1 = client.send_streamed(get("/big"), stop_at_head);
    // Stopping is the caller's own choice, so the send still counts as ok and only body_error
    // tells that the body is incomplete.
    ASSERT_TRUE(r1.ok());
    EXPECT_EQ(r1->body_error, "aborted by caller");

    StreamHandlers stop_at_data;
    int calls = 0;
    // True for the first piece (1 < 2) and false for the second (2 < 2). The count staying at 2
    // shows that no piece follows a refusal.
    stop_at_data.on_data = [&](std::string_view) { return ++calls < 2; };
    auto r2 = client.send_streamed(get("/big"), stop_at_data);
    ASSERT_TRUE(r2.ok());
    EXPECT_EQ(r2->body_error, "aborted by caller");
    EXPECT_EQ(calls, 2);
}

TEST_F(HttpClientTest, UnsafeRequestsAreRefusedBeforeSending) {
    auto client = make_client();
    auto injected = get("/x");
    // The line break would end this header and start another one on the wire, so the client has to
    // refuse the value. The method below would break up the request line in the same way.
    injected.headers.push_back({"X-A", "1\r\nX-Injected: 2"});
    auto bad_method = get("/x");
    bad_method.method = "GET /evil HTTP/1.1\r\n";
    Request other_scheme;
    // Only a web address may be fetched; a file URL names something on the local disk.
    other_scheme.url = "file:///etc/passwd";
    for (const auto& request : {injected, bad_method, other_scheme}) {
        auto r = client.send(request);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().description.rfind("error sending request for url (", 0), 0u);
    }
    // The refusals must come before anything is sent: the first two requests were addressed to
    // this server, and it saw neither.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, OneClientServesEightThreads) {
    server.route("GET", "/echo", [](const RecordedRequest& r) {
        return Reply::text(r.params.count("n") ? r.params.at("n") : "?");
    });
    auto client = make_client();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // Each number is used once: thread 3 sends 3000 to 3024. A reply handed to the
                // wrong thread therefore shows up as a body that differs from n.
                const std::string n = std::to_string(t * 1000 + i);
                auto r = client.send(get("/echo?n=" + n));
                if (!r.ok() || r->status != 200 || r->body != n) {
                    // The threads only count mismatches in an atomic; the check itself waits until
                    // they are joined.
                    ++wrong;
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    // 8 threads times 25 requests; a higher count would mean that some request was sent twice.
    EXPECT_EQ(server.requests_to("/echo").size(), 200u);
}

// The stand-in closes every connection; a keep-alive server shows that the client's
// connections outlive single requests.
TEST(HttpClientReuse, SequentialRequestsShareOneConnection) {
    httplib::Server server;
    std::mutex mutex;
    // Holds the client-side port of each request. A new connection would normally come from
    // another port, so one entry after four requests means one shared connection. The mutex is
    // needed because the server runs its handlers on threads of its own.
    std::set<int> ports;
    server.Get("/x", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> guard(mutex);
        ports.insert(req.remote_port);
        res.set_content("x", "text/plain");
    });
    // Binding comes before the thread starts, so the port is known here, and a failed assertion
    // returns while there is no thread to join.
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread thread([&] { server.listen_after_bind(); });
    // Stops the server and joins its thread on each way out, including an early return from an
    // ASSERT; destroying a thread that is still joinable would end the process. Being declared
    // after server and thread, it is destroyed before them.
    struct StopAtEnd {
        httplib::Server& server;
        std::thread& thread;
        ~StopAtEnd() {
            server.stop();
            thread.join();
        }
    } stop_at_end{server, thread};
    // The first request has to wait until the server is up in the other thread.
    while (!server.is_running()) {
        std::this_thread::sleep_for(1ms);
    }
    {
        auto client = Client::create();
        ASSERT_TRUE(client.ok());
        Request request;
        request.url = "http://127.0.0.1:" + std::to_string(port) + "/x";
        for (int i = 0; i < 4; ++i) {
            auto r = client->send(request);
            ASSERT_TRUE(r.ok()) << r.error().description;
            EXPECT_EQ(r->body, "x");
        }
    }  // the client closes its connections, so the server stops at once
    // The server is still running here, so the set is read under the lock. The guard is released
    // before stop_at_end stops the server, since locals are destroyed in reverse order.
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(ports.size(), 1u);
}

TEST_F(HttpClientTest, MovedClientKeepsWorking) {
    server.route("GET", "/ok", Reply::text("ok"));
    auto first = make_client();
    // A request goes out before the move, so the client being moved has already been in use and is
    // not merely fresh.
    ASSERT_TRUE(first.send(get("/ok")).ok());
    Client moved = std::move(first);
    auto r = moved.send(get("/ok"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->body, "ok");
}

}  // namespace
}  // namespace kev::http
