// Results that go missing on the service's file server: asked for again together over one
// growing budget before they count as expired, and counted per order, so that a frame is left
// to the studio only after its own second loss.
#include "session_fixture.h"

#include "ops/retouch/expiry_counts.h"
#include "ops/retouch/lost_frames.h"

namespace kev::ops::retouch::test {
namespace {

using nlohmann::json;
using standin::RetouchService;

// What the file server does with the results of the frames.
struct Fault {
    const char* what;
    std::function<void(RetouchService&)> arm;
    int charges;  // of each frame
    bool placed;  // its result stands in album/jpg at the end
};

// Ten milliseconds stand for a second, in the rechecks' waits and in the lags alike: a lag
// must outlast the run's status period of a few milliseconds to be met by a recheck at all.
constexpr int MS_A_SECOND = 10;

std::vector<std::chrono::milliseconds> scaled_rechecks() {
    std::vector<std::chrono::milliseconds> out;
    for (const int s : {2, 4, 8, 16}) {
        out.emplace_back(s * MS_A_SECOND);
    }
    return out;
}

const std::vector<Fault>& faults() {
    using std::chrono::milliseconds;
    static const std::vector<Fault> all = {
        {"lost for good", [](RetouchService& s) { s.expire_results(true); }, 2, false},
        {"behind by 1 s",
         [](RetouchService& s) { s.lag_results_by(milliseconds(1 * MS_A_SECOND)); }, 1, true},
        {"behind by 5 s",
         [](RetouchService& s) { s.lag_results_by(milliseconds(5 * MS_A_SECOND)); }, 1, true},
        {"behind by 20 s",
         [](RetouchService& s) { s.lag_results_by(milliseconds(20 * MS_A_SECOND)); }, 1, true},
        {"lost once then placed", [](RetouchService& s) { s.lose_first_results(true); }, 2, true},
    };
    return all;
}

class RetouchExpiry : public RetouchTest {
  public:
    // An order of its own whose frame names are those of every other order, its bytes not.
    ActiveOrder order_of(std::uint64_t album) const {
        return ActiveOrder{base_dir_.path() / ("order " + std::to_string(album)), album};
    }
    std::string add_frame_of(const ActiveOrder& order, const std::string& name) const {
        const std::string bytes =
            "\xFF\xD8\xFF\xE0order " + std::to_string(order.album_id) + ":" + name + "\xFF\xD9";
        write(order.folder / "album" / "jpg" / name, bytes);
        return bytes;
    }
    Collected session_of(const ActiveOrder& order) {
        order_ = order;
        CURRENT_ALBUM_ID.store(order.album_id);
        timings_.expiry_recheck.pauses = scaled_rechecks();
        auto options = quick_resume();
        options.expiry_recheck.pauses = scaled_rechecks();
        return next_session(*this, options);
    }
};

TEST_F(RetouchExpiry, EachFrameIsChargedByItsOwnLossesInItsOwnOrder) {
    for (const bool two_orders : {false, true}) {
        for (const auto& f : faults()) {
            SCOPED_TRACE(std::string(two_orders ? "two orders sharing frame names" : "one order") +
                         " × " + f.what);
            clear_store();
            std::filesystem::remove(base_ / EXPIRED_COUNTS_NAME);
            reset_service();
            retouch_->set_default_script({"done"});
            f.arm(*retouch_);
            std::vector<ActiveOrder> orders = {order_of(1)};
            if (two_orders) {
                orders.push_back(order_of(2));
            }
            std::map<std::uint64_t, std::map<std::string, std::string>> frames;
            std::map<std::uint64_t, Collected> ends;
            for (const auto& order : orders) {
                std::filesystem::remove_all(order.folder);
                for (const char* name : {"IMG_0001.jpg", "IMG_0002.jpg"}) {
                    frames[order.album_id][name] = add_frame_of(order, name);
                }
                ends[order.album_id] = session_of(order);
            }
            for (const auto& order : orders) {
                SCOPED_TRACE("order " + std::to_string(order.album_id));
                const auto& end = ends.at(order.album_id);
                const auto jpg = order.folder / "album" / "jpg";
                std::vector<std::string> left;
                for (const auto& [name, bytes] : frames.at(order.album_id)) {
                    EXPECT_EQ(retouch_->charges_of(bytes), f.charges) << name;
                    EXPECT_EQ(read(jpg / name), f.placed ? RetouchService::result_of(bytes) : bytes)
                        << name;
                    EXPECT_EQ(end.logged(frame_left_to_studio_line(name)), !f.placed) << name;
                    left.push_back(name);
                }
                const auto counts =
                    json::parse(read(order_store_dir(base_, order.album_id) / EXPIRED_COUNTS_NAME),
                                nullptr, false);
                if (!f.placed) {
                    EXPECT_TRUE(end.done_err &&
                                end.done_err->find(" Сами больше не отправляются") !=
                                    std::string::npos)
                        << end.done_err.value_or(*end.done_ok);
                    EXPECT_EQ(counts, (json{{"IMG_0001.jpg", 2}, {"IMG_0002.jpg", 2}}));
                    // The next session sends neither and names both.
                    const auto next = session_of(order);
                    EXPECT_EQ(next.done_err.value_or(""), only_left_to_studio_text(left));
                    for (const auto& [name, bytes] : frames.at(order.album_id)) {
                        EXPECT_EQ(retouch_->charges_of(bytes), f.charges) << name;
                    }
                } else {
                    EXPECT_EQ(end.done_ok.value_or("").rfind("Ретушь готова: 2 ", 0), 0u)
                        << end.done_err.value_or("");
                    EXPECT_FALSE(end.logged_part("не отправляется сам"));
                    if (f.charges == 1) {
                        EXPECT_TRUE(counts.is_discarded());  // never counted as expired
                        EXPECT_FALSE(end.logged_part("результата на сервере уже нет"));
                    } else {
                        EXPECT_EQ(counts, (json{{"IMG_0001.jpg", 1}, {"IMG_0002.jpg", 1}}));
                    }
                }
            }
            EXPECT_FALSE(std::filesystem::exists(base_ / EXPIRED_COUNTS_NAME));
        }
    }
}

// An order's frame lost once under an earlier version, which counted losses by name for the
// whole base folder: the old count is the order's only where the order itself left the frame
// to the studio; the job ids never repeat one the old count made.
TEST_F(RetouchExpiry, TheBaseFoldersOldCountHoldsOnlyForFramesTheOrderLeftToTheStudio) {
    write(base_ / EXPIRED_COUNTS_NAME, json{{"A.jpg", 1}, {"B.jpg", 1}}.dump());
    const auto a = add_frame("A.jpg");
    add_frame("B.jpg");
    note_frame_left_to_studio(jpg(), "B.jpg", jpg() / "B.jpg");
    const auto store = order_store_dir(base_, order_.album_id);
    EXPECT_EQ(count_expiry(store, base_, jpg(), "A.jpg").losses, 1u);
    EXPECT_EQ(count_expiry(store, base_, jpg(), "B.jpg").losses, 2u);
    const auto again = count_expiry(store, base_, jpg(), "A.jpg");
    EXPECT_EQ(again.losses, 2u);
    EXPECT_EQ(again.resends, 3u);
    EXPECT_EQ(frame_resends(store, base_),
              (std::map<std::string, std::uint64_t>{{"A.jpg", 3}, {"B.jpg", 3}}));
    EXPECT_EQ(json::parse(read(base_ / EXPIRED_COUNTS_NAME)), (json{{"A.jpg", 1}, {"B.jpg", 1}}));
    (void)a;
}

// Many results gone at once: the resume asks for them again together, one status request per
// packet of ids after each wait, and waits one budget whatever their number.
TEST_F(RetouchExpiry, TheResumeRechecksEveryMissingResultWithinOneBudget) {
    constexpr std::size_t N = 150;  // three packets of ids
    json items = json::object();
    for (std::size_t i = 0; i < N; ++i) {
        const std::string name = fmt::format("F{:03}.jpg", i);
        const std::string bytes = "\xFF\xD8\xFF\xE0" + name + "\xFF\xD9";
        write(bak() / name, bytes);
        const std::string id = "77/" + name + "#1";
        retouch_->add_done_job(id, bytes);
        items[id] = json{{"album_id", 77},
                         {"name", name},
                         {"bak", (bak() / name).string()},
                         {"dst", jpg().string()}};
    }
    save_pending_retouch(order_store_dir(base_, 77), items);
    retouch_->expire_results(true);

    ResumeOptions options;  // the program's own waits, spent without sleeping
    std::vector<std::chrono::milliseconds> waited;
    options.expiry_recheck.wait = [&](std::chrono::milliseconds ms) { waited.push_back(ms); };
    auto ch = make_op_channel();
    const auto counts = resume_pending_retouch(*client_, base_, order_, ch.sender, options);
    const auto c = collect(ch);

    using std::chrono::seconds;
    EXPECT_EQ(waited, (std::vector<std::chrono::milliseconds>{seconds(2), seconds(4), seconds(8),
                                                              seconds(16)}));
    const int packets = static_cast<int>((N + STATUS_IDS_PER_REQUEST - 1) / STATUS_IDS_PER_REQUEST);
    EXPECT_EQ(retouch_->status_requests(), packets * 5);  // the first ask and four more
    EXPECT_EQ(retouch_->result_fetches(), static_cast<int>(N) * 5);
    EXPECT_EQ(counts.downloaded, 0u);
    EXPECT_TRUE(c.logged_part(fmt::format("{} кадров уже нет на сервере", N)));
    EXPECT_FALSE(c.logged_part("теря"));  // each lost once
    EXPECT_EQ(read(jpg() / "F149.jpg"), std::string("\xFF\xD8\xFF\xE0"
                                                    "F149.jpg\xFF\xD9"));
    EXPECT_FALSE(std::filesystem::exists(order_store()));
}

}  // namespace
}  // namespace kev::ops::retouch::test
