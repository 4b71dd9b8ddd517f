// Blocking HTTP client over libcurl. One Client serves many threads at once: every request
// gets its own easy handle, while connections and TLS sessions are shared between them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace kev::http {

struct Header {
    std::string name;
    std::string value;
};
using Headers = std::vector<Header>;

// Case-insensitive lookup of the first header with that name.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// A request body produced piece by piece while it is sent, for uploads too large to hold in
// memory. read fills at most max bytes into buffer and gives how many it wrote (0 only at
// the end), or nothing when the body cannot be produced: the request then fails unsent or
// part way. size is the exact total that read will produce.
struct BodySource {
    std::uint64_t size = 0;
    std::function<std::optional<std::size_t>(char* buffer, std::size_t max)> read;
};

struct Request {
    std::string method = "GET";  // upper case
    std::string url;
    Headers headers;
    std::string body;  // sent when non-empty, or always for POST/PUT
    // POST only: sent in place of body when set.
    std::shared_ptr<BodySource> body_source;
    // Whole-request limit; the client's default when absent.
    std::optional<std::chrono::milliseconds> timeout;
    // Longest silence allowed on the connection (no byte sent or received), from the start
    // of the request to the end of the body; none when absent.
    std::optional<std::chrono::milliseconds> idle_timeout;
    // The request changes the service (stores, charges, creates): it goes out on a fresh
    // connection, since libcurl sends a request again by itself when a kept-alive connection
    // dies before any reply byte, which is just what a service that applied it and then
    // closed the connection looks like. Whoever sends it decides whether to send it again.
    bool once = false;
};

struct Response {
    std::uint16_t status = 0;
    Headers headers;
    std::string body;
    // Set when the status and headers arrived but reading the body failed part way
    // (dropped connection, timeout); body then holds what arrived.
    std::optional<std::string> body_error;

    std::optional<std::string> header(std::string_view name) const {
        return find_header(headers, name);
    }
};

// A request that produced no HTTP response. description is one line: "error sending request
// for url (URL): cause" when the request did not leave whole, "error awaiting response for url
// (URL): cause" when it did and no answer came.
struct SendError {
    std::string description;
    // The whole request went out: the service may have applied it.
    bool request_sent = false;
    // No address was found for the server's name: a mistyped host, or one that is not there.
    bool host_not_found = false;
};

struct ClientOptions {
    std::chrono::milliseconds timeout{std::chrono::seconds(180)};
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    // Extra CA bundle (PEM) trusted besides the system roots; tests use it.
    std::string ca_file;
    std::string user_agent = "kevrolin-client";
    // Most bytes of a body that send() reads into memory; a longer body stops the transfer
    // with a body_error. Streamed bodies are the caller's to bound.
    std::size_t max_body_bytes = std::size_t{64} << 20;
};

// Streaming callbacks: on_head gets the status and headers once; on_data each piece of
// the body. Returning false from either stops the transfer (reported as body_error
// "aborted by caller").
struct StreamHandlers {
    std::function<bool(std::uint16_t status, const Headers& headers)> on_head;
    std::function<bool(std::string_view chunk)> on_data;
};

class Client {
  public:
    // Fails only when libcurl cannot be initialised. The first call also makes the process
    // ignore SIGPIPE (outside Windows): a peer closing a TLS connection must not kill it.
    static Result<Client, std::string> create(ClientOptions options = {});

    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    ~Client();

    // Sends the request and reads the whole body into memory, at most max_body_bytes of it.
    // Redirects are not followed.
    // Spaces and non-ASCII bytes in the URL are sent percent-encoded; a URL or header with a
    // line break, or a method that is not upper-case letters, is refused unsent.
    Result<Response, SendError> send(const Request& request) const;

    // Sends the request and hands the body over piece by piece; the returned Response
    // holds the status and headers, an empty body and body_error if reading failed.
    Result<Response, SendError> send_streamed(const Request& request,
                                              const StreamHandlers& handlers) const;

    const ClientOptions& options() const;

  private:
    struct Impl;
    explicit Client(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// "404 Not Found", "599 <unknown status code>"
std::string status_with_reason(std::uint16_t status);

// Scheme, lower-cased host and port (default port filled in) of an absolute URL;
// absent for anything that is not http:// or https://.
struct Origin {
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const Origin&) const = default;
};
std::optional<Origin> origin_of(std::string_view url);

}  // namespace kev::http
