// A request that changes the service must reach it once even when the service applies it and
// then drops the kept-alive connection without a reply.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/http/http_client.h"

namespace kev::http {
namespace {

// Answers GET /warm with keep-alive; counts each POST /store it reads whole and then closes
// the connection without a byte of reply.
class ApplyThenDrop {
  public:
    ApplyThenDrop() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
        EXPECT_EQ(::listen(fd_, 8), 0);
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ApplyThenDrop() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        std::lock_guard<std::mutex> guard(mutex_);
        for (const int c : open_)
            ::shutdown(c, SHUT_RDWR);
        for (auto& t : connections_)
            t.join();
        for (const int c : open_)
            ::close(c);
    }
    ApplyThenDrop(const ApplyThenDrop&) = delete;
    ApplyThenDrop& operator=(const ApplyThenDrop&) = delete;

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int stored() const { return stored_.load(); }

  private:
    void serve() {
        while (!stop_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            // Each connection on its own thread: the client opens a new one while the kept
            // one still stands.
            std::lock_guard<std::mutex> guard(mutex_);
            open_.push_back(c);
            connections_.emplace_back([this, c] {
                while (handle_one(c)) {
                }
                ::shutdown(c, SHUT_RDWR);
            });
        }
    }

    // false once the connection is to be closed
    bool handle_one(int c) {
        std::string in;
        char buf[4096];
        std::size_t head_end = std::string::npos;
        while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
            const auto n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            in.append(buf, static_cast<std::size_t>(n));
        }
        std::size_t length = 0;
        const auto at = in.find("Content-Length: ");
        if (at != std::string::npos && at < head_end)
            length = std::stoul(in.substr(at + 16));
        while (in.size() < head_end + 4 + length) {
            const auto n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            in.append(buf, static_cast<std::size_t>(n));
        }
        if (in.rfind("POST /store", 0) == 0) {
            ++stored_;
            return false;
        }
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        return ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(reply.size());
    }

    int fd_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> stored_{0};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<int> open_;  // closed when the server goes, after their threads end
    std::vector<std::thread> connections_;
};

TEST(SendOnce, AStoreWhoseConnectionDropsWithoutAReplyIsSentOnceAndSaysItLeft) {
    ApplyThenDrop service;
    auto client = Client::create();
    ASSERT_TRUE(client.ok());
    Request warm;
    warm.url = service.url("/warm");
    ASSERT_TRUE(client->send(warm).ok());  // the connection the next request would reuse

    Request store;
    store.method = "POST";
    store.url = service.url("/store");
    store.body = R"({"photos":[1,2,3]})";
    store.once = true;
    store.timeout = std::chrono::seconds(20);
    auto r = client->send(store);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().request_sent) << r.error().description;
    EXPECT_EQ(service.stored(), 1);
}

}  // namespace
}  // namespace kev::http
