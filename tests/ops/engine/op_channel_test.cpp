// The operation channel as operations rely on it.
#include <gtest/gtest.h>

#include <thread>

#include "ops/engine/op_message.h"

namespace kev::ops {
namespace {

TEST(OpChannel, KeepsOrderAndClosesWithTheLastClone) {
    auto [sender, receiver] = make_op_channel();
    OpSender clone = sender;
    sender.log("a");
    clone.progress(1, 2);
    sender.reset();
    EXPECT_FALSE(receiver.closed());
    clone.done_ok("b");
    clone.reset();

    auto first = receiver.recv();
    ASSERT_TRUE(first && std::holds_alternative<LogMsg>(*first));
    auto second = receiver.recv();
    ASSERT_TRUE(second && std::holds_alternative<ProgressMsg>(*second));
    EXPECT_EQ(std::get<ProgressMsg>(*second).total, 2u);
    auto third = receiver.recv();
    ASSERT_TRUE(third && is_done(*third));
    EXPECT_FALSE(receiver.recv().has_value());
    EXPECT_TRUE(receiver.closed());
}

TEST(OpChannel, SendsAfterTheReceiverIsGoneAreDropped) {
    std::optional<OpSender> sender;
    {
        auto pair = make_op_channel();
        sender.emplace(std::move(pair.sender));
        sender->log("waiting");
        EXPECT_EQ(sender->pending(), 1u);
    }
    EXPECT_EQ(sender->pending(), 0u);
    for (int i = 0; i < 1000; ++i)
        sender->log("never read");
    sender->done_ok();
    EXPECT_EQ(sender->pending(), 0u);
}

TEST(OpChannel, ManyThreadsFeedOneReceiver) {
    auto [sender, receiver] = make_op_channel();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([s = sender] {
            for (std::uint64_t i = 0; i < 500; ++i)
                s.progress(i, 500);
        });
    }
    sender.reset();
    std::size_t received = 0;
    while (receiver.recv())
        ++received;
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(received, 2000u);
}

}  // namespace
}  // namespace kev::ops
