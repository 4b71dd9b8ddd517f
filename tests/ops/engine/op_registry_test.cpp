// The operation registry over a table of its own: lookups, the command-line words and runs of
// built and unbuilt rows.
#include <gtest/gtest.h>

#include <array>

#include "ops/engine/op_registry.h"
#include "support/temp_dir.h"

namespace kev::ops {
namespace {

void plain(api::ApiClient&, const ActiveOrder& order, const OpSender& sender) {
    sender.done_ok("plain " + std::to_string(order.album_id));
}

void with_arg(OpContext& ctx) {
    ctx.sender.done_ok("arg " + ctx.arg);
}

constexpr std::array ROWS = {
    OpRow{"plain", plain_op<plain>},
    OpRow{"later"},
    OpRow{"witharg", with_arg, false},
};
constexpr OpRegistry REGISTRY{ROWS};

TEST(OpRegistry, FindsRowsAndListsOnlyCommandLineWords) {
    EXPECT_EQ(REGISTRY.find("later"), &ROWS[1]);
    EXPECT_EQ(REGISTRY.find("Plain"), nullptr);
    EXPECT_TRUE(REGISTRY.built("plain"));
    EXPECT_FALSE(REGISTRY.built("later"));
    EXPECT_FALSE(REGISTRY.built("absent"));
    EXPECT_EQ(REGISTRY.cli_words(), (std::vector<std::string>{"plain", "later"}));
}

TEST(OpRegistry, RunsTheBodyOrSaysTheOperationIsNotAvailable) {
    kev::testing::TempDir dir("kev-registry");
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

}  // namespace
}  // namespace kev::ops
