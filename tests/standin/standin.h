// Stand-in services on 127.0.0.1 for tests and the demo: scripted replies per route, a log of
// every request, and fault modes. Each Server listens on its own ephemeral port.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kev::standin {

// One part of a multipart/form-data request body.
struct FormPart {
    std::string name;
    std::string file_name;
    std::string content_type;
    std::string content;
};

struct RecordedRequest {
    std::string method;
    std::string path;   // without the query, e.g. "/api/albums"
    std::string query;  // raw, without "?"
    // Decoded query and form parameters (first value of each name). httplib answers 413
    // to url-encoded form bodies over 8 KiB before any route sees them.
    std::map<std::string, std::string> params;
    std::multimap<std::string, std::string> headers;  // names lower-cased
    std::string body;                                 // empty for multipart/form-data: see parts
    std::vector<FormPart> parts;  // multipart/form-data parts by name; fields also in params
    // The first value of that header, or "" when absent.
    std::string header(const std::string& lower_name) const;
};

enum class Fault {
    None,
    Hang,          // accept, then never answer (until the server stops)
    CloseMidBody,  // send headers with a longer Content-Length, part of the body, then close
    StallMidBody,  // like CloseMidBody, but hold the connection silent until the server stops
};

// The writing end of a streamed reply body.
class StreamWriter {
  public:
    virtual ~StreamWriter() = default;
    // Sends the piece to the client at once; false once the client has gone.
    virtual bool write(const std::string& piece) = 0;
    // Waits up to d, or until the server stops; false when it stopped.
    virtual bool wait(std::chrono::milliseconds d) = 0;
};

struct Reply {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::multimap<std::string, std::string> headers;
    Fault fault = Fault::None;
    std::chrono::milliseconds delay{0};
    // When set, the body is streamed (chunked) as this function writes it: returning true
    // ends the body properly, false cuts the connection without the body's end.
    std::function<bool(StreamWriter&)> stream;

    static Reply json(const std::string& body, int status = 200);
    static Reply text(const std::string& body, int status = 200,
                      const std::string& content_type = "text/plain; charset=utf-8");
    static Reply html(int status);  // an HTML error page
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class Server {
  public:
    Server();
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Starts listening on 127.0.0.1 on a free port.
    void start();
    // Stops listening; the port then refuses connections (the "refused" fault). Hung and
    // delayed requests are released first. start() again listens on the same port if free.
    // May be called from a handler: the port refuses at once, the thread ends afterwards.
    void stop();
    bool running() const;
    std::uint16_t port() const;
    std::string url() const;  // "http://127.0.0.1:PORT"

    // Routes match method and exact path ("*" method matches all); later routes win.
    void route(const std::string& method, const std::string& path, Handler handler);
    void route(const std::string& method, const std::string& path, Reply reply);
    // Routes whose path starts with prefix.
    void route_prefix(const std::string& method, const std::string& prefix, Handler handler);
    // Unmatched requests get this (default: 404 JSON {"error":"not found"}).
    void fallback(Handler handler);

    // Called on the server's thread for every request as it arrives (after recording).
    void on_request(std::function<void(const RecordedRequest&)> listener);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(const std::string& path) const;
    void clear_requests();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The three service bases (site API, primary and reserve file servers) in one object.
class ServiceStandin {
  public:
    ServiceStandin();  // starts all three
    Server site;
    Server primary;
    Server reserve;

    std::string site_base() const { return site.url() + "/api"; }
    std::string primary_base() const { return primary.url() + "/api"; }
    std::string reserve_base() const { return reserve.url() + "/api"; }

    // Writes base_dir/kevrolin.json pointing every address at these servers; extra keys
    // (JSON object text members) are merged in.
    void write_config(const std::filesystem::path& base_dir,
                      const std::map<std::string, std::string>& extra = {}) const;
};

}  // namespace kev::standin
