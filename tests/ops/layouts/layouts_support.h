// Shared pieces of the layout-job tests: what an operation sent, files in a scratch folder, and
// the job server (stand-in primary server with its job endpoints and hub) a run talks to.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "ops/engine/op_message.h"
#include "ops/layouts/job_runner.h"
#include "standin/job_hub.h"
#include "standin/standin.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kev::ops::layouts::test {

inline constexpr const char* HUB_KEY = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";

struct Sent {
    std::vector<OpMessage> messages;

    std::vector<std::string> logs() const {
        std::vector<std::string> out;
        for (const auto& m : messages) {
            if (const auto* l = std::get_if<LogMsg>(&m))
                out.push_back(l->text);
        }
        return out;
    }
    std::vector<std::uint64_t> progress() const {
        std::vector<std::uint64_t> out;
        for (const auto& m : messages) {
            if (const auto* p = std::get_if<ProgressMsg>(&m)) {
                EXPECT_EQ(p->total, 100u);
                out.push_back(p->done);
            }
        }
        return out;
    }
    std::size_t done_count() const {
        std::size_t n = 0;
        for (const auto& m : messages)
            n += is_done(m) ? 1 : 0;
        return n;
    }
    // Exactly one Done, as the last message.
    bool one_done_last() const { return done_count() == 1 && is_done(messages.back()); }
    bool ok() const { return one_done_last() && std::holds_alternative<DoneOk>(messages.back()); }
    std::string text() const {
        if (!one_done_last())
            return "<not exactly one Done at the end>";
        if (const auto* d = std::get_if<DoneOk>(&messages.back()))
            return d->text;
        return std::get<DoneErr>(messages.back()).text;
    }
    bool logged_containing(const std::string& part) const {
        for (const auto& l : logs()) {
            if (l.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
};

inline Sent run_op(const std::function<void(const OpSender&)>& op) {
    auto [sender, receiver] = make_op_channel();
    op(sender);
    sender.reset();
    Sent sent;
    while (auto m = receiver.recv())
        sent.messages.push_back(std::move(*m));
    return sent;
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    kev::testing::put(path, bytes);
}
using kev::testing::read_bytes;

// One event of the hub's stream, its data given as JSON text.
inline kev::standin::StreamStep ev(const std::string& json) {
    return kev::standin::StreamStep::send("data: " + json + "\n\n");
}

// At the end of its scope, also one an assertion leaves early: the gate opens and the thread
// that waits behind it is joined.
struct OpenAndJoin {
    std::thread& thread;
    standin::StreamGate& gate;
    ~OpenAndJoin() {
        gate.open();
        if (thread.joinable())
            thread.join();
    }
};

// A stand-in primary server with the job endpoints and the hub, and an order folder.
class JobServerFixture : public ::testing::Test {
  protected:
    JobServerFixture() : hub(primary, HUB_KEY) {
        primary.start();
        order = scratch.path() / "order";
        std::filesystem::create_directories(order);
    }

    JobServer server() const {
        return JobServer{primary.url() + "/api",
                         "https://jobs.test/album",
                         "https://jobs.test/vin",
                         HUB_KEY,
                         "",
                         std::nullopt};
    }
    // The standard profile with short pauses (and, for stalls, a short wait for a byte).
    static JobRunProfile quick(std::chrono::milliseconds idle = std::chrono::seconds(20)) {
        JobRunProfile p = STANDARD_JOB_PROFILE;
        p.http_timeout = idle;
        p.retry_pause = std::chrono::milliseconds(5);
        return p;
    }
    Sent run(JobKind kind, const nlohmann::json& body,
             const std::optional<std::string>& token = std::string("session-1"),
             const JobRunProfile& profile = quick()) {
        return run_op([&](const OpSender& sender) {
            run_server_job(server(), kind, body, order, sender, token, profile);
        });
    }
    std::filesystem::path layouts() const { return order / "album" / "albumlayouts"; }

    standin::Server primary;
    standin::JobHub hub;
    kev::testing::TempDir scratch{"kev-layouts"};
    std::filesystem::path order;
};

}  // namespace kev::ops::layouts::test
