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

// A receiver already waiting is not woken for every Progress message; each one still arrives,
// in order, with the messages around it, and the sender's last one is not held back.
TEST(OpChannel, ProgressFromAFastSenderReachesAWaitingReceiverInOrder) {
    auto [sender, receiver] = make_op_channel();
    std::thread worker([s = std::move(sender)] {
        for (std::uint64_t i = 1; i <= 3000; ++i) {
            s.progress(i, 3000);
            if (i % 1000 == 0)
                s.log("тысяча");
        }
        // Ends with a lone progress message and a pause, so that only the receiver's own look
        // at the queue can find it.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        s.progress(3000, 3000);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    std::uint64_t last = 0;
    std::size_t progress = 0, logs = 0;
    bool in_order = true;
    while (auto m = receiver.recv()) {
        if (auto* p = std::get_if<ProgressMsg>(&*m)) {
            in_order = in_order && p->done >= last;
            last = p->done;
            if (++progress == 3001)
                break;  // the last one, found before the sender has gone
        } else {
            ++logs;
        }
    }
    worker.join();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(progress, 3001u);
    EXPECT_EQ(logs, 3u);
    // recv_for finds a message queued while it waits, and gives up on an empty queue.
    auto [s2, r2] = make_op_channel();
    EXPECT_FALSE(r2.recv_for(std::chrono::milliseconds(20)).has_value());
    std::thread late([s = std::move(s2)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        s.progress(1, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    EXPECT_TRUE(r2.recv_for(std::chrono::milliseconds(250)).has_value());
    late.join();
}

}  // namespace
}  // namespace kev::ops
