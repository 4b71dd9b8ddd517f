// An order folder with frames, the stand-in services (site, file servers, retouching
// service) and a signed-in client pointed at them.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <memory>

#include "api/api_client.h"
#include "ops/engine/active_order.h"
#include "ops/engine/op_message.h"
#include "ops/retouch/job_id.h"
#include "ops/retouch/pending_store.h"
#include "ops/retouch/run.h"
#include "standin/retouch_service.h"
#include "standin/standin.h"
#include "support/temp_dir.h"
#include "util/file_io.h"

namespace kev::ops::retouch::test {

// What one run sent over its channel, sorted by message kind. Order is kept within a kind, but the
// order between kinds, say a log line against a status, is lost.
struct Collected {
    std::vector<std::string> logs;
    std::vector<std::string> statuses;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    std::optional<std::string> done_ok;
    std::optional<std::string> done_err;
    // Counts both endings, DoneOk and DoneErr. A second ending of the same kind overwrites the
    // first one's text, so only this count shows it.
    int dones = 0;

    // Matches a whole log line exactly; logged_part accepts the text anywhere inside a line.
    bool logged(const std::string& text) const {
        return std::find(logs.begin(), logs.end(), text) != logs.end();
    }
    bool logged_part(const std::string& part) const {
        for (const auto& l : logs) {
            if (l.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

// The growing waits before a missing result counts as expired, in milliseconds for seconds.
inline std::vector<std::chrono::milliseconds> quick_rechecks() {
    using std::chrono::milliseconds;
    // The waits double and add up to 2 + 4 + 8 + 16 = 30 ms.
    return {milliseconds(2), milliseconds(4), milliseconds(8), milliseconds(16)};
}

class RetouchTest : public ::testing::Test {
  public:
    // The order matters: jpg() is built from order_.folder, so the folder is set first, and base_
    // must be set before reset_service() writes and loads the config there.
    void SetUp() override {
        base_ = base_dir_.path() / "base";
        order_.folder = base_dir_.path() / "order";
        order_.album_id = 77;
        std::filesystem::create_directories(base_);
        std::filesystem::create_directories(jpg());
        reset_service();
        CURRENT_ALBUM_ID.store(order_.album_id);
        timings_.status_period = std::chrono::milliseconds(5);
        timings_.idle_nap = std::chrono::milliseconds(2);
        timings_.submit_retry_delay = std::chrono::milliseconds(1);
        timings_.pause_poll = std::chrono::milliseconds(1);
        timings_.pause_second = std::chrono::milliseconds(0);
        timings_.expiry_recheck.pauses = quick_rechecks();
    }

    // A fresh retouching service, and a client pointed at it.
    void reset_service() {
        // The old service is destroyed before the new one is built, so the two never run side by
        // side. Routes and jobs set on the old one go with it, while frames and pending stores on
        // disk stay, which lets a test carry them over to a fresh service.
        retouch_.reset();
        retouch_ = std::make_unique<standin::RetouchService>();
        svc_.write_config(base_, {{"retouch_base", retouch_->base()}});
        auto config = api::load_config(base_);
        ASSERT_TRUE(config);
        client_ = api::ApiClient::create(base_, *config);
        client_->set_token("tok-r");
    }

    std::filesystem::path jpg() const { return order_.folder / "album" / "jpg"; }
    // The order's own pending store file (the base folder's single store is split into it).
    std::filesystem::path order_store() const {
        return order_store_dir(base_, order_.album_id) / PENDING_STORE_NAME;
    }
    // Every pending store of the base folder gone.
    void clear_store() const {
        // Removing a path that does not exist is no error, so this also works when nothing was
        // stored.
        std::filesystem::remove(base_ / PENDING_STORE_NAME);
        std::filesystem::remove_all(base_ / ORDER_STORES_NAME);
    }
    std::filesystem::path bak() const { return order_.folder / "album" / "jpg.bak"; }

    // A frame whose bytes tell it apart from every other.
    std::string add_frame(const std::string& name) {
        // The name is the only part that differs, so equal names give equal bytes. The text after
        // the last escape must not begin with a hex digit, or the escape would swallow it.
        const std::string bytes = "\xFF\xD8\xFF\xE0original:" + name + "\xFF\xD9";
        write(jpg() / name, bytes);
        return bytes;
    }
    static void write(const std::filesystem::path& p, const std::string& bytes) {
        std::filesystem::create_directories(p.parent_path());
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before the caller goes on.
        std::ofstream(p, std::ios::binary) << bytes;
    }
    static std::string read(const std::filesystem::path& p) {
        // An unreadable file gives a marker text, so a comparison with the expected bytes fails
        // with a visible value instead of throwing.
        return fileio::read_file(p).value_or("<missing>");
    }

    Collected collect(ChannelPair& ch) {
        // The loop below ends when recv() comes back empty, so this end of the channel is given up
        // first. A channel can therefore be collected only once.
        ch.sender.reset();
        Collected c;
        while (auto m = ch.receiver.recv()) {
            std::visit(
                [&](auto&& v) {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, DoneOk>) {
                        c.done_ok = v.text;
                        ++c.dones;
                    } else if constexpr (std::is_same_v<T, DoneErr>) {
                        c.done_err = v.text;
                        ++c.dones;
                    } else if constexpr (std::is_same_v<T, LogMsg>) {
                        c.logs.push_back(v.text);
                    } else if constexpr (std::is_same_v<T, StatusMsg>) {
                        c.statuses.push_back(v.text);
                    } else {
                        // Every remaining message type lands here and must have done and total, or
                        // this does not compile.
                        c.progress.emplace_back(v.done, v.total);
                    }
                },
                *m);
        }
        return c;
    }

    // The run's question before it sends is answered (the service knows none of the frames);
    // every later status request gets `fault`.
    void status_fails_after_the_ask(const standin::Reply& fault) {
        // The handler outlives this call and may be copied, so the flag is shared. With exchange,
        // exactly one request sees false: request 1 gets the empty items, requests 2 and 3 get the
        // fault. The route belongs to the current service, so call this after reset_service().
        auto asked = std::make_shared<std::atomic<bool>>(false);
        retouch_->server.route("GET", "/retouch/status",
                               [asked, fault](const standin::RecordedRequest&) {
                                   if (!asked->exchange(true)) {
                                       return standin::Reply::json(R"({"items":{}})");
                                   }
                                   return fault;
                               });
    }

    Collected run(const nlohmann::json& chain = nullptr) {
        auto ch = make_op_channel();
        // The run finishes before anything is read; its messages wait in the channel until
        // collect() drains them.
        run_retouch_op(*client_, order_, chain, base_, ch.sender, timings_);
        return collect(ch);
    }

    // Declared first and so destroyed last: the folder outlives the client and the service below.
    kev::testing::TempDir base_dir_{"kev-retouch"};
    std::filesystem::path base_;
    ActiveOrder order_;
    standin::ServiceStandin svc_;
    std::unique_ptr<standin::RetouchService> retouch_;
    // Declared after retouch_, so the client is destroyed before the service it points at.
    std::unique_ptr<api::ApiClient> client_;
    RetouchTimings timings_;
};

}  // namespace kev::ops::retouch::test
