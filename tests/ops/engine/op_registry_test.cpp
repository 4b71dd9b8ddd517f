// The operation registry over a table of its own: lookups, the command-line words, runs of
// built and unbuilt rows and the desktop's tasks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <thread>

#include "ops/engine/op_registry.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kev::ops {
namespace {

// Echoes the album id of the order, so a run with order 7 must answer "plain 7". It takes the
// client, order and sender separately, and plain_op<plain> turns it into the body its row needs.
void plain(api::ApiClient&, const ActiveOrder& order, const OpSender& sender) {
    sender.done_ok("plain " + std::to_string(order.album_id));
}

// Echoes ctx.arg, which lets a test see that the argument given to the run reached the body.
void with_arg(OpContext& ctx) {
    ctx.sender.done_ok("arg " + ctx.arg);
}

// Whether another thread finds the desktop's client locked while the body runs.
api::LockedApiClient* probed = nullptr;
// Answers "locked" or "free" followed by the argument. probed must point at a live client before
// this runs, because it is dereferenced without a check.
void reports_lock(OpContext& ctx) {
    bool held = false;
    // The try comes from a second thread because a thread that already owns a std::mutex may not
    // call try_lock on it. The join makes held ready to read before the answer is sent.
    std::thread([&held] {
        held = !probed->mutex.try_lock();
        // A successful try_lock took the mutex, so the same thread must give it back or the client
        // would stay locked after the probe.
        if (!held)
            probed->mutex.unlock();
    }).join();
    ctx.sender.done_ok(held ? "locked " + ctx.arg : "free " + ctx.arg);
}

// A row's own desktop task: the same body, without the lock.
OpTask own_task(const DesktopRun& run) {
    // The argument is copied into the closure because run is only a reference and the task may be
    // called after it is gone.
    return [arg = run.arg](api::SharedApiClient client, ActiveOrder order, OpSender sender) {
        // The context is built from the task's own parameters, which live until the body returns.
        // The mutex in client is not taken here, so the body reports "free".
        OpContext ctx{*client->client, order, sender, arg, std::nullopt, {}};
        reports_lock(ctx);
    };
}

// Tests compare against &ROWS[1] and &ROWS[3], so a row put before those positions breaks them.
// "later" has no body and no window and counts as unbuilt; "bywindow" has no body either but
// counts as built through its window flag.
constexpr std::array ROWS = {
    OpRow{"plain", plain_op<plain>},
    OpRow{"later"},
    OpRow{"witharg", with_arg, OpFront::Desktop},
    OpRow{
        .word = "command", .body = with_arg, .front = OpFront::CliCommand, .cli_command = "do-it"},
    OpRow{.word = "locktask", .body = reports_lock},
    OpRow{.word = "owntask", .body = reports_lock, .desktop_task = own_task},
    OpRow{.word = "bywindow", .front = OpFront::Desktop, .window = true},
    OpRow{.word = "elsewhere", .body = with_arg, .in_order_folder = false},
};
constexpr OpRegistry REGISTRY{ROWS};

TEST(OpRegistry, FindsRowsAndListsOnlyCommandLineWords) {
    // The lookup hands back the table's own row, not a copy, hence the comparison of addresses.
    // The next check shows that case matters.
    EXPECT_EQ(REGISTRY.find("later"), &ROWS[1]);
    EXPECT_EQ(REGISTRY.find("Plain"), nullptr);
    EXPECT_TRUE(REGISTRY.built("plain"));
    EXPECT_FALSE(REGISTRY.built("later"));
    EXPECT_FALSE(REGISTRY.built("absent"));
    EXPECT_TRUE(REGISTRY.built("bywindow"));
    // Words come in table order. The two Desktop rows and the CliCommand row are left out, while
    // "later" is listed although it is unbuilt.
    EXPECT_EQ(REGISTRY.cli_words(),
              (std::vector<std::string>{"plain", "later", "locktask", "owntask", "elsewhere"}));
    // A CliCommand row is found here by its cli_command text "do-it"; its word "command" does not
    // match.
    EXPECT_EQ(REGISTRY.find_cli_command("do-it"), &ROWS[3]);
    EXPECT_EQ(REGISTRY.find_cli_command("command"), nullptr);
}

// The default task holds the client for the whole run; a row's own maker replaces it.
TEST(OpRegistry, DesktopTaskIsTheRowsOwnOrTheBodyUnderTheClientLock) {
    kev::testing::TempDir dir("kev-registry-task");
    // The order folder needs its album.info, otherwise these rows refuse before their task starts.
    kev::testing::put(dir.path() / "album.info", "{}");
    auto shared = std::make_shared<api::LockedApiClient>();
    shared->client = api::ApiClient::create(dir.path());
    probed = shared.get();
    const struct {
        const char* word;
        const char* text;
    } cases[] = {{"locktask", "locked jpg"}, {"owntask", "free jpg"}};
    for (const auto& c : cases) {
        // The argument is bound when the task is made; the call below passes only client, order
        // and sender.
        OpTask task = REGISTRY.desktop_task(c.word, {.client = shared, .arg = "jpg"});
        auto [sender, receiver] = make_op_channel();
        task(shared, ActiveOrder{dir.path(), 7}, sender);
        // The task runs on this thread, so its answer is already queued. try_recv fails at once if
        // it is not, where recv would wait on the sender still open here.
        auto message = receiver.try_recv();
        ASSERT_TRUE(message.has_value()) << c.word;
        ASSERT_TRUE(std::holds_alternative<DoneOk>(*message)) << c.word;
        EXPECT_EQ(std::get<DoneOk>(*message).text, c.text);
    }
    probed = nullptr;
}

TEST(OpRegistry, RunsTheBodyOrSaysTheOperationIsNotAvailable) {
    kev::testing::TempDir dir("kev-registry");
    kev::testing::put(dir.path() / "album.info", "{}");
    auto client = api::ApiClient::create(dir.path());
    struct Case {
        const char* word;
        const char* arg;
        bool ok;
        const char* text;
    };
    const Case cases[] = {
        {"plain", "", true, "plain 7"},
        {"witharg", "jpg", true, "arg jpg"},
        {"later", "", false, "Команда «later» в этой версии ещё не доступна."},
        {"absent", "", false, "Команда «absent» в этой версии ещё не доступна."},
    };
    for (const auto& c : cases) {
        auto [sender, receiver] = make_op_channel();
        const ActiveOrder order{dir.path(), 7};
        OpContext ctx{*client, order, sender, c.arg, std::nullopt, dir.path()};
        // An unbuilt row and an unknown word take the same road: the run answers with a DoneErr
        // that quotes the word as given.
        REGISTRY.run(c.word, ctx);
        auto message = receiver.recv();
        ASSERT_TRUE(message.has_value()) << c.word;
        if (c.ok) {
            ASSERT_TRUE(std::holds_alternative<DoneOk>(*message)) << c.word;
            EXPECT_EQ(std::get<DoneOk>(*message).text, c.text);
        } else {
            ASSERT_TRUE(std::holds_alternative<DoneErr>(*message)) << c.word;
            EXPECT_EQ(std::get<DoneErr>(*message).text, c.text);
        }
    }
}

// Every path below a folder, folders included.
std::vector<std::filesystem::path> paths_below(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        out.push_back(e.path());
    // Directory iteration has no fixed order, so two listings can be compared only once sorted.
    std::sort(out.begin(), out.end());
    return out;
}

// An order folder renamed, moved or stripped of its album.info since it was chosen: every row
// that works in it refuses before its body or task starts, on the command line's road and the
// desktop's, names the move and makes nothing at the old path.
TEST(OpRegistry, RowsOfTheOrderFolderRefuseOnceItIsGone) {
    kev::testing::TempDir dir("kev-registry-moved");
    auto shared = std::make_shared<api::LockedApiClient>();
    shared->client = api::ApiClient::create(dir.path());
    // Needed although no body should run: if a refusal failed to come, reports_lock would
    // otherwise crash on a null pointer instead of failing the test.
    probed = shared.get();
    const std::filesystem::path order = dir.path() / "4101 11А";
    struct Case {
        const char* label;
        std::function<void()> make;  // what is left at the order's path
        const char* gone;            // the part of the refusal that says what is missing
    };
    // A missing folder and a plain file at its path get the same wording; a folder that exists
    // without album.info gets the other one.
    const Case cases[] = {
        {"renamed", [] {}, "папки заказа "},
        {"album.info deleted", [&] { std::filesystem::create_directories(order / "album"); },
         "в папке заказа "},
        {"a file in its place", [&] { kev::testing::put(order, "x"); }, "папки заказа "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears what the previous case left at the path, be it a folder or a file.
        std::filesystem::remove_all(order);
        c.make();
        // Taken after make(), so the comparison after the runs shows only what the refused rows
        // themselves created.
        const auto before = paths_below(dir.path());
        for (const char* word : {"plain", "witharg", "locktask", "owntask"}) {
            SCOPED_TRACE(word);
            for (const bool desktop : {false, true}) {
                auto [sender, receiver] = make_op_channel();
                const ActiveOrder active{order, 7};
                if (desktop) {
                    REGISTRY.desktop_task(word, {.client = shared})(shared, active, sender);
                } else {
                    OpContext ctx{*shared->client, active, sender, "", std::nullopt, dir.path()};
                    REGISTRY.run(word, ctx);
                }
                // Drops this side's sender so that the second recv below can report a closed
                // channel instead of waiting. That proves the refusal was the single message.
                sender.reset();
                auto message = receiver.recv();
                ASSERT_TRUE(message.has_value());
                ASSERT_TRUE(std::holds_alternative<DoneErr>(*message));
                const std::string& text = std::get<DoneErr>(*message).text;
                EXPECT_TRUE(
                    text.starts_with(std::string("Ничего не сделано: ") + c.gone + order.string()))
                    << text;
                EXPECT_NE(text.find("заказ переименован или перемещён. Выберите заказ заново"),
                          std::string::npos)
                    << text;
                EXPECT_FALSE(receiver.recv().has_value());
                // Asking beforehand gives the very text that the run sends.
                EXPECT_EQ(REGISTRY.refusal_before_run(word, active), text);
            }
        }
        EXPECT_EQ(paths_below(dir.path()), before);
        // A row of another folder runs; an unbuilt row still says so.
        auto [sender, receiver] = make_op_channel();
        const ActiveOrder active{order, 7};
        OpContext ctx{*shared->client, active, sender, "x", std::nullopt, dir.path()};
        // Both runs share one channel, so their answers are read back in this order. "elsewhere"
        // has in_order_folder false and runs despite the missing folder; "later" reports that it
        // is unavailable, not that the folder is gone.
        REGISTRY.run("elsewhere", ctx);
        REGISTRY.run("later", ctx);
        auto first = receiver.try_recv();
        ASSERT_TRUE(first && std::holds_alternative<DoneOk>(*first));
        EXPECT_EQ(std::get<DoneOk>(*first).text, "arg x");
        auto second = receiver.try_recv();
        ASSERT_TRUE(second && std::holds_alternative<DoneErr>(*second));
        EXPECT_EQ(std::get<DoneErr>(*second).text, op_unavailable_text("later"));
        EXPECT_EQ(REGISTRY.refusal_before_run("elsewhere", active), std::nullopt);
    }
    // shared is released when the test ends, and the raw pointer would be left dangling.
    probed = nullptr;
}

}  // namespace
}  // namespace kev::ops
