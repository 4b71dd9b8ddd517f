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

// The list asked again after a lost chunk reply, at a test's pace.
inline files::ChunkSettle quick_settle(
    std::chrono::milliseconds pause = std::chrono::milliseconds(50)) {
    return files::ChunkSettle{3, kev::testing::scaled(pause)};
}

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
