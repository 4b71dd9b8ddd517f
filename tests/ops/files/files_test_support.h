// Shared pieces of the files-area tests: a scratch folder, the messages an operation sent,
// and a client pointed at the stand-in services.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/api_client.h"
#include "ops/engine/op_message.h"
#include "ops/files/photo_chunk.h"
#include "standin/standin.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"

namespace kev::ops::test {

class TempDir : public kev::testing::TempDir {
  public:
    TempDir() : kev::testing::TempDir("kev-files") {}
};

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    kev::testing::put(path, bytes);
}
using kev::testing::files_below;
using kev::testing::read_bytes;

// Everything one operation sent, in order.
struct Sent {
    std::vector<OpMessage> messages;

    std::vector<std::string> logs() const;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress() const;
    // The Done messages (an operation must send exactly one, as its last message).
    std::size_t done_count() const;
    bool done_is_last() const;
    bool ok() const;           // the last message is a success
    std::string text() const;  // the last Done's text
    bool logged(const std::string& line) const;
    bool logged_containing(const std::string& part) const;
};

Sent run_op(const std::function<void(const OpSender&)>& op);

// The list asked again after a lost chunk reply, at a test's pace: every pause, for a few
// pauses after the chunk left.
inline files::ChunkSettle quick_settle(
    std::chrono::milliseconds pause = std::chrono::milliseconds(50)) {
    return files::ChunkSettle{.grace = kev::testing::scaled(pause) * 5,
                              .pause = kev::testing::scaled(pause)};
}

// A wall clock that moves only while the upload waits for the service's list, so that minutes
// of holding back pass at once; `on_wait` plays the service meanwhile (storing late, say).
struct SteppedClock {
    std::chrono::system_clock::time_point at = std::chrono::system_clock::now();
    std::chrono::milliseconds waited{0};
    std::function<void(std::chrono::system_clock::time_point)> on_wait;

    files::ChunkSettle settle(std::chrono::milliseconds pause = std::chrono::seconds(10)) {
        files::ChunkSettle out;
        out.pause = pause;
        out.now = [this] { return at; };
        out.wait = [this](std::chrono::milliseconds d) {
            at += d;
            waited += d;
            if (on_wait)
                on_wait(at);
        };
        return out;
    }
};

// Stand-in services, a base folder with kevrolin.json, a signed-in client and an order folder.
class ServiceFixture : public ::testing::Test {
  protected:
    ServiceFixture();
    // A client with a short request limit, for tests of hung requests.
    std::unique_ptr<api::ApiClient> make_client(std::chrono::milliseconds request_timeout);

    standin::ServiceStandin services;
    TempDir base;
    std::filesystem::path order;  // base/orders/order5
    std::unique_ptr<api::ApiClient> client;
    static constexpr std::uint64_t ALBUM = 5;
};

}  // namespace kev::ops::test
