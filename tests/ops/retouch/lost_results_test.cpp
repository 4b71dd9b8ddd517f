// Results and answers that go missing, met by the run, by the resume of the next session or
// only by a later session, each followed by the studio's sessions up to the third: what every
// frame was charged, where its file and its original stand, and how each session ended. And
// a reserve copy that the studio changed while its job waited.
#include <array>
#include <functional>

#include "session_fixture.h"

#include "ops/retouch/counted_texts.h"
#include "ops/retouch/lost_frames.h"
#include "ops/retouch/send_check.h"
#include "support/staying_frames.h"

namespace kev::ops::retouch::test {
namespace {

using standin::Reply;
using standin::RetouchService;

// Where the fault is first met: by the run that sent the frames, by the resume of the next
// session (the first run's order was not the active one, so it left its jobs waiting), or
// only by the run of the next session, after a first session that went well.
enum class MetBy { Run, Resume, NextSession };

struct LostCase {
    const char* what;
    std::function<void(RetouchService&)> arm;
    bool at_submit;  // the fault is in the answer to a packet
    int charges;     // of each frame, over the three sessions
    bool placed;     // its result stands in album/jpg at the end
    // Per met-by, how the three sessions end: '+' success, '-' error.
    std::array<const char*, 3> ends;
};

const std::vector<LostCase>& lost_cases() {
    static const std::vector<LostCase> cases = {
        {"a result 404 for good",
         [](RetouchService& s) { s.expire_results(true); },
         false,
         2,
         false,
         {"---", "---", "+--"}},
        {"404 once then the file",
         [](RetouchService& s) { s.fail_next_results({404}); },
         false,
         1,
         true,
         {"+++", "-++", "+++"}},
        {"404 then 500 then the file",
         [](RetouchService& s) {
             s.fail_next_results({404, 500});
         },
         false,
         1,
         true,
         {"-++", "--+", "+-+"}},
        {"a file server lagging its status",
         [](RetouchService& s) { s.lag_results(1); },
         false,
         1,
         true,
         {"+++", "-++", "+++"}},
        {"a plain-text 500 with a late store",
         [](RetouchService& s) {
             s.gateway_answers(1, Reply::text("Internal Server Error", 500, "text/plain"), 2);
         },
         true,
         1,
         true,
         {"-++", "-++", "+-+"}},
        {"a 500 JSON refusal (control)",
         [](RetouchService& s) {
             s.refuse_submissions(1, Reply::json(R"({"error":"очередь перегружена"})", 500));
         },
         true,
         1,
         true,
         {"+++", "-++", "+++"}},
    };
    return cases;
}

class RetouchLostResults : public RetouchTest {
  public:
    // One session as the command line runs it: earlier jobs, unsent originals, the run.
    Collected session() { return next_session(*this, patient_resume()); }
    // A session whose order is not the active one: its run sends, and leaves the jobs waiting.
    Collected session_away() {
        CURRENT_ALBUM_ID.store(order_.album_id + 1);
        const auto limit = timings_.wait_limit;
        timings_.wait_limit = std::chrono::seconds(0);
        auto c = session();
        timings_.wait_limit = limit;
        CURRENT_ALBUM_ID.store(order_.album_id);
        return c;
    }
};

TEST_F(RetouchLostResults, EachFrameIsChargedAsOftenAsItsResultNeedsOverThreeSessions) {
    const std::array<const char*, 3> columns = {"the run", "the resume", "the next session"};
    for (const auto& c : lost_cases()) {
        for (std::size_t met = 0; met < 3; ++met) {
            SCOPED_TRACE(std::string(c.what) + " × " + columns[met]);
            clear_store();
            std::filesystem::remove_all(order_.folder);
            std::filesystem::remove(base_ / EXPIRED_COUNTS_NAME);
            reset_service();
            retouch_->set_default_script({"done"});
            const auto by = static_cast<MetBy>(met);

            std::vector<Collected> ends;
            if (by == MetBy::NextSession) {
                add_frame("Z.jpg");
                ends.push_back(session());
            }
            const std::map<std::string, std::string> frames = {{"A.jpg", add_frame("A.jpg")},
                                                               {"B.jpg", add_frame("B.jpg")}};
            if (by != MetBy::Resume || c.at_submit) {
                c.arm(*retouch_);
            }
            if (by == MetBy::Resume) {
                ends.push_back(session_away());
                if (!c.at_submit) {
                    c.arm(*retouch_);
                }
            }
            while (ends.size() < 3) {
                ends.push_back(session());
            }

            const std::string pattern = c.ends[met];
            for (std::size_t i = 0; i < 3; ++i) {
                const auto& e = ends[i];
                EXPECT_EQ(e.dones, 1) << "session " << i + 1;
                EXPECT_EQ(pattern[i] == '+', e.done_ok.has_value())
                    << "session " << i + 1 << ": " << e.done_ok.value_or(e.done_err.value_or(""));
            }
            const auto sent = times_sent(*retouch_);
            for (const auto& [name, bytes] : frames) {
                EXPECT_EQ(sent.count(name) ? sent.at(name) : 0, c.charges) << name;
                EXPECT_EQ(retouch_->charges_of(bytes), c.charges) << name;
                if (c.placed) {
                    EXPECT_EQ(read(jpg() / name), RetouchService::result_of(bytes)) << name;
                    EXPECT_EQ(read(bak() / name), bytes) << name;
                } else {
                    EXPECT_EQ(read(jpg() / name), bytes) << name;
                    EXPECT_FALSE(std::filesystem::exists(bak() / name)) << name;
                }
            }
            const auto& last = ends.back();
            if (c.placed) {
                EXPECT_EQ(last.done_ok.value_or(""),
                          "Все кадры уже обработаны — повторная отправка не нужна.");
            } else {
                // Left to the studio, by name, in every session after the loss.
                EXPECT_TRUE(last.logged(frame_left_to_studio_line("A.jpg")));
                EXPECT_TRUE(last.logged(frame_left_to_studio_line("B.jpg")));
                EXPECT_EQ(last.done_err.value_or(""), only_left_to_studio_text({"A.jpg", "B.jpg"}));
                // The window's check before a send says the same and offers nothing to send.
                const auto check = check_retouch_send(order_, base_, ResumeCounts{});
                EXPECT_EQ(check.nothing.value_or(""), only_left_to_studio_text({"A.jpg", "B.jpg"}));
                EXPECT_EQ(nlohmann::json::parse(
                              read(order_store_dir(base_, order_.album_id) / EXPIRED_COUNTS_NAME)),
                          (nlohmann::json{{"A.jpg", 2}, {"B.jpg", 2}}));
            }
            EXPECT_FALSE(retouch_->result_sent_back());
        }
    }
}

// The studio put another shot into jpg.bak while the job of the first one waited: the result,
// the retouch of the first shot, is set aside by name; the new shot goes back into album/jpg
// and is sent as a new frame; its own retouch takes the frame's place.
TEST_F(RetouchLostResults, AReserveCopyChangedWhileItsJobWaitsIsANewFrame) {
    for (const bool in_the_run : {false, true}) {
        SCOPED_TRACE(in_the_run ? "changed while the run waits" : "changed between sessions");
        clear_store();
        std::filesystem::remove_all(order_.folder);
        reset_service();
        retouch_->set_default_script({"done"});
        const std::string first = add_frame("A.jpg");
        const std::string second =
            "\xFF\xD8\xFF\xE0"
            "another shot of A\xFF\xD9";
        Collected before;
        if (in_the_run) {
            auto changed = std::make_shared<std::atomic<bool>>(false);
            // Once the packet is in: the run asks about its frames before it sends them.
            retouch_->on_status([this, changed, second] {
                if (!retouch_->submissions().empty() && !changed->exchange(true)) {
                    write(bak() / "A.jpg", second);
                }
            });
            before = session();
            retouch_->on_status({});
        } else {
            before = session_away();
            write(bak() / "A.jpg", second);
        }
        EXPECT_TRUE(before.done_err) << before.done_ok.value_or("");
        auto next = session();
        const std::string aside = "jpg.replaced\\A (ретушь прежнего снимка).jpg";
        const auto& said = in_the_run ? before : next;
        EXPECT_TRUE(said.logged(
            "Кадр A.jpg: снимок в album\\jpg.bak заменён, пока ждал ретуши, — ретушь прежнего "
            "снимка отложена как " +
            aside + "; новый снимок возвращён в album\\jpg и уйдёт на ретушь как новый кадр."));
        EXPECT_FALSE(next.logged("Готово за прошлый сеанс: A.jpg — записан в папку оригинала."));
        ASSERT_TRUE(next.done_ok) << next.done_err.value_or("");
        EXPECT_EQ(retouch_->charges_of(first), 1);
        EXPECT_EQ(retouch_->charges_of(second), 1);
        EXPECT_EQ(read(jpg() / "A.jpg"), RetouchService::result_of(second));
        EXPECT_EQ(read(bak() / "A.jpg"), second);
        EXPECT_EQ(read(order_.folder / "album" / "jpg.replaced" / "A (ретушь прежнего снимка).jpg"),
                  RetouchService::result_of(first));
        auto third = session();
        EXPECT_EQ(third.done_ok.value_or(""),
                  "Все кадры уже обработаны — повторная отправка не нужна.");
        EXPECT_EQ(retouch_->charges_of(second), 1);
    }
}

// Frames left to the studio and frames nothing tells from the studio's work in one order: the
// window's check and the run name both, each with what the studio can do, whether other
// frames go or not; only the others are sent, and the four keep their bytes.
TEST_F(RetouchTest, FramesLeftToTheStudioAndUnsureFramesAreNamedTogether) {
    using kev::testing::FRAMES_BEHIND_TEXT;
    using kev::testing::ONLY_FRAMES_BEHIND_TEXT;
    for (const int count : {13, 4}) {
        SCOPED_TRACE(count);
        std::filesystem::remove_all(order_.folder);
        reset_service();
        retouch_->set_default_script({"done"});
        std::map<std::string, std::string> frames;
        for (int i = 1; i <= count; ++i) {
            const std::string name = fmt::format("IMG_{:04}.jpg", i);
            frames[name] = add_frame(name);
        }
        kev::testing::leave_frames_behind(jpg());

        const auto check = check_listed_frames(order_, base_, 0);
        EXPECT_EQ(check.frames.new_frames.size(), static_cast<std::size_t>(count - 4));
        const auto got = run();
        for (const char* name : {"IMG_0001.jpg", "IMG_0002.jpg"}) {
            EXPECT_TRUE(got.logged(frame_left_to_studio_line(name))) << name;
        }
        for (const char* name : {"IMG_0003.jpg", "IMG_0004.jpg"}) {
            EXPECT_TRUE(got.logged(unsure_frame_line(name))) << name;
        }
        const std::string end = got.done_err.value_or(got.done_ok.value_or(""));
        if (count == 13) {
            EXPECT_FALSE(check.nothing) << *check.nothing;
            EXPECT_EQ(check.staying, FRAMES_BEHIND_TEXT);
            EXPECT_EQ(end.rfind("Ретушь готова: 9 кадров записаны", 0), 0u) << end;
            const std::string tail = " " + FRAMES_BEHIND_TEXT;
            ASSERT_GE(end.size(), tail.size()) << end;
            EXPECT_EQ(end.substr(end.size() - tail.size()), tail) << end;
        } else {
            EXPECT_EQ(check.nothing.value_or(""), ONLY_FRAMES_BEHIND_TEXT);
            EXPECT_EQ(check.staying, "");
            EXPECT_EQ(end, ONLY_FRAMES_BEHIND_TEXT);
            // With a job of the order still on the service, its text comes first.
            EXPECT_EQ(check_listed_frames(order_, base_, 1).nothing.value_or(""),
                      nothing_to_send_text(1) + " " + FRAMES_BEHIND_TEXT);
        }
        EXPECT_TRUE(got.done_err) << end;
        EXPECT_EQ(got.dones, 1);
        const auto sent = times_sent(*retouch_);
        for (const auto& [name, bytes] : frames) {
            const bool behind = name <= "IMG_0004.jpg";
            EXPECT_EQ(sent.count(name) ? sent.at(name) : 0, behind ? 0 : 1) << name;
            EXPECT_EQ(read(jpg() / name), behind ? bytes : RetouchService::result_of(bytes))
                << name;
        }
    }
}

}  // namespace
}  // namespace kev::ops::retouch::test
