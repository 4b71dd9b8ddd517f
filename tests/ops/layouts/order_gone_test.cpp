// An order renamed, unplugged or robbed of its album.info while its layout job runs on the
// service: the result files are written neither at the old path nor into the moved folder,
// and the build ends with the move named, not as built.
#include <thread>

#include "layouts_support.h"
#include "ops/engine/order_folder.h"
#include "support/order_gone.h"
#include "util/file_io.h"

namespace kev::ops::layouts::test {
namespace {

namespace fs = std::filesystem;
using kev::testing::OrderGone;
using standin::done_event;
using standin::StreamStep;
using namespace std::chrono_literals;

class LayoutJobOrderGone : public JobServerFixture,
                           public ::testing::WithParamInterface<OrderGone> {
  protected:
    LayoutJobOrderGone() {
        order = scratch.path() / "orders" / "order5";
        write_bytes(order / "album.info", R"({"id":5})");
        write_bytes(order / "album" / "albumlayouts" / "template.sla", "<template/>");
    }
};

TEST_P(LayoutJobOrderGone, TheResultIsNotWrittenOnceTheOrderWent) {
    const OrderGone gone = GetParam();
    const auto gate = std::make_shared<standin::StreamGate>();
    hub.streams({{StreamStep::event({{"progress", 40}}), StreamStep::wait_for(gate),
                  StreamStep::event(done_event({{"Альбом.sla", "<SCRIBUSUTF8NEW/>"}}))}});
    std::optional<Sent> sent;
    std::thread build([&] { sent = run(JobKind::AlbumBuild, {{"job", "b"}}); });
    const OpenAndJoin finish{build, *gate};
    // Gone while the build waits for the service, once the job is followed.
    for (int i = 0; i < 1000 && hub.subscriptions().empty(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(hub.subscriptions().size(), 1u);
    const fs::path now_at = kev::testing::take_order_away(order, gone);
    gate->open();
    build.join();

    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->text(), order_folder_moved_text(order).value_or("(in place)"));
    EXPECT_EQ(sent->progress(), std::vector<std::uint64_t>{40});
    kev::testing::expect_old_path_gone(order, gone);
    for (const auto& e : kev::testing::entries_below(now_at / "album" / "albumlayouts")) {
        EXPECT_EQ(e, "template.sla") << "written after the order went";
    }
    kev::testing::put_order_back(order, gone, now_at);
}

INSTANTIATE_TEST_SUITE_P(EachWayOfGoing, LayoutJobOrderGone,
                         ::testing::ValuesIn(kev::testing::EVERY_WAY_OF_GOING),
                         kev::testing::order_gone_name);

}  // namespace
}  // namespace kev::ops::layouts::test
