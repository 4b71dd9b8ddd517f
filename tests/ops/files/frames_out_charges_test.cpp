// The order's frames out for retouch (in album/jpg.bak while their jobs run) when another copy
// step runs, in this session or while the program is closed, and the order's copy record cut
// or deleted after the service's AI photo: a reshoot afterwards is copied, retouched and
// charged once, a touch-up and a frame left alone are charged nothing, and no run says that
// every frame is processed over one it did not handle.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "ops/retouch/resume.h"
#include "reshoot_charges_fixture.h"

namespace kev::ops::files {
namespace {

using namespace test_frames;

class FramesOutCharges : public ReshootCharges {
  protected:
    FramesOutCharges() {
        fs::create_directories(base.path() / "catalog/teachers");
        write_bytes(base.path() / "catalog/teachers/T01.jpg", "portrait T01");
        const json teachers =
            json::array({{{"src", "capturedphotos/Demo/cr3/T01.*"}, {"dst", "album/cr3/T01.jpg"}}});
        services.site.route("GET", "/api/5/copyfilessotr", Reply::json(teachers.dump()));
        const json portraits = {{"files", json::array({{{"src", "teachers/T01.jpg"},
                                                        {"dst", "album/sotr_photos/T01.jpg"}}})}};
        services.site.route("GET", "/api/5/copysortfilessotr", Reply::json(portraits.dump()));
        side = api::ApiClient::create(base.path());
        side->set_token("tok-5");
    }

    // A step of the studio's while the retouch holds the main client: it runs on another.
    Sent beside_the_run(Sent (FramesOutCharges::*step)()) {
        std::swap(client, side);
        Sent sent = (this->*step)();
        std::swap(client, side);
        return sent;
    }
    Sent resume() {
        return test::run_op([&](const OpSender& s) {
            (void)retouch::resume_pending_retouch(*client, base.path(), {order, ALBUM}, s);
        });
    }
    // What a frame's places and the layout hold now.
    void expect_places(const std::string& in_jpg, const std::string& in_reserve,
                       const std::multiset<std::string>& aside) {
        EXPECT_EQ(read_bytes(frame()), in_jpg);
        EXPECT_EQ(read_bytes(reserve()), in_reserve);
        EXPECT_EQ(set_aside(), aside);
        ASSERT_TRUE(copysort().ok());
        EXPECT_EQ(read_bytes(order / CHILD), in_jpg);
    }

    std::unique_ptr<api::ApiClient> side;
};

enum class After { Reshoot, TouchUp, Nothing };

const char* after_text(After a) {
    return a == After::Reshoot ? ", then a reshoot"
                               : (a == After::TouchUp ? ", then a touch-up" : ", then nothing");
}

TEST_F(FramesOutCharges, AStepWhileTheFramesAreOutLeavesTheirReshootToBeCharged) {
    struct Step {
        const char* what;
        Sent (FramesOutCharges::*run)();
        bool done;  // whether it has anything to do with the frames out
    };
    const Step steps[] = {
        {"«Фото учителей»", &FramesOutCharges::teachers, true},
        {"«Выбранные фотографии»", &FramesOutCharges::copysort, false},
        {"«Портреты учителей»", &FramesOutCharges::copysotr, true},
        {"no step", nullptr, true},
    };
    write_bytes(order / "capturedphotos/Demo/cr3/T01.CR3", "raw T01");
    int n = 0;
    for (const Step& step : steps) {
        for (const bool closed : {false, true}) {
            for (const After after : {After::Reshoot, After::TouchUp, After::Nothing}) {
                SCOPED_TRACE(std::string(step.what) +
                             (closed ? " while the program is closed" : " during the run") +
                             after_text(after));
                ++n;
                fs::remove_all(order / "album");
                const int before = charges();
                const std::string first = jpeg_text(fmt::format("out shot {}", n));
                const std::string again = jpeg_text(fmt::format("out reshot {}", n));
                const std::string edit = jpeg_text(fmt::format("out touched up {}", n));
                write_bytes(shot(), first);
                ASSERT_TRUE(children().ok());

                bool stepped = false;
                const auto run_step = [&] {
                    if (stepped || step.run == nullptr)
                        return;
                    stepped = true;
                    ASSERT_FALSE(fs::exists(frame()));
                    ASSERT_EQ(read_bytes(reserve()), first);
                    const Sent s = beside_the_run(step.run);
                    EXPECT_EQ(s.ok(), step.done) << s.text();
                };
                if (closed) {
                    // The run gives up waiting with the jobs out, as a closed program leaves
                    // them; the step runs before the next session fetches the results.
                    retouch.set_default_script({"processing", "done"});
                    timings.wait_limit = std::chrono::seconds(0);
                    const Sent run = retouch_run();
                    EXPECT_FALSE(run.ok()) << run.text();
                    timings.wait_limit = std::chrono::seconds(21600);
                    retouch.set_default_script({"queued", "processing", "done"});
                    run_step();
                    resume();
                } else {
                    retouch.on_status(run_step);
                    const Sent run = retouch_run();
                    retouch.on_status({});
                    EXPECT_TRUE(run.ok()) << run.text();
                }
                ASSERT_EQ(read_bytes(frame()), RetouchService::result_of(first));
                ASSERT_EQ(charges() - before, 1);

                std::multiset<std::string> aside;
                std::string now = RetouchService::result_of(first);
                std::string kept = first;
                if (after == After::Reshoot) {
                    write_bytes(shot(), again);
                } else if (after == After::TouchUp) {
                    write_bytes(frame(), edit);
                    now = edit;
                }
                const Sent copied = children();
                ASSERT_TRUE(copied.ok()) << copied.text();
                EXPECT_FALSE(copied.logged_containing("не видно")) << copied.text();
                const Sent run = retouch_run();
                if (after == After::Reshoot) {
                    EXPECT_TRUE(copied.logged_containing("Кадр IMG_0003.jpg переснят"))
                        << copied.text();
                    EXPECT_EQ(run.text().rfind("Ретушь готова: 1 кадр записан", 0), 0u)
                        << run.text();
                    aside = {first, RetouchService::result_of(first)};
                    now = RetouchService::result_of(again);
                    kept = again;
                } else {
                    EXPECT_TRUE(
                        copied.logged("Кадр IMG_0003.jpg уже обработан — оставлен как есть."))
                        << copied.text();
                    EXPECT_EQ(run.text(), ALL_PROCESSED);
                }
                EXPECT_EQ(retouch_run().text(), ALL_PROCESSED);
                EXPECT_EQ(charges() - before, after == After::Reshoot ? 2 : 1);
                EXPECT_FALSE(retouch.result_sent_back());
                expect_places(now, kept, aside);
            }
        }
    }
}

// The record cut by a damaged disk or deleted after the day's copy: a reshoot copied over the
// service's AI photo is then neither that photo nor, by the record, a copy; the run says it
// cannot tell, ends without «все обработаны» and charges nothing, and the next «Фото детей»
// makes it known. A retouched frame's reshoot, a touch-up and a frame left alone are told as
// ever.
TEST_F(FramesOutCharges, ARecordCutOrDeletedNeverMakesAReshootProcessed) {
    int n = 0;
    for (const bool ai_origin : {true, false}) {
        for (const bool deleted : {false, true}) {
            for (const After after : {After::Reshoot, After::TouchUp, After::Nothing}) {
                SCOPED_TRACE(std::string(ai_origin ? "the AI photo" : "a retouch") +
                             (deleted ? ", the record deleted" : ", the record cut") +
                             after_text(after));
                ++n;
                fs::remove_all(order / "album");
                const int before = charges();
                const std::string first = jpeg_text(fmt::format("damaged shot {}", n));
                const std::string again = jpeg_text(fmt::format("damaged reshot {}", n));
                const std::string edit = jpeg_text(fmt::format("damaged touch-up {}", n));
                const std::string photo = standin::tiny_jpeg_with_comment(fmt::format("AI {}", n));
                write_bytes(shot(), first);
                ASSERT_TRUE(children().ok());
                ASSERT_TRUE(ai_origin ? ai_photo(photo).ok() : retouch_run().ok());
                const std::string processed = ai_origin ? photo : RetouchService::result_of(first);
                const int charged = ai_origin ? 0 : 1;

                std::string now = processed;
                std::optional<std::string> kept = first;
                std::multiset<std::string> aside;
                const fs::path record = order / "album" / COPY_RECORD_NAME;
                const std::uintmax_t cut_at = fs::file_size(record);
                if (after == After::Reshoot) {
                    write_bytes(shot(), again);
                    ASSERT_TRUE(children().logged_containing("Кадр IMG_0003.jpg переснят"));
                    now = again;
                    kept.reset();
                    aside = {first, processed};
                } else if (after == After::TouchUp) {
                    write_bytes(frame(), edit);
                    now = edit;
                }
                // Cut: all the day's copy noted is lost, and the line before it is half gone.
                if (deleted) {
                    fs::remove(record);
                } else {
                    fs::resize_file(record, cut_at - 12);
                }

                const Sent run = retouch_run();
                EXPECT_EQ(read_bytes(frame()), after == After::Reshoot && !ai_origin
                                                   ? RetouchService::result_of(again)
                                                   : now);
                if (after == After::Reshoot && ai_origin) {
                    // Nothing tells the new shot from the studio's touch-up of the photo.
                    EXPECT_EQ(run.text(),
                              "Ничего не отправлено: не видно, переснят ли кадр IMG_0003.jpg (см. "
                              "журнал). Запустите «Фото детей» и повторите «AI Ретушь».");
                    EXPECT_TRUE(run.logged_containing(
                        "Кадр IMG_0003.jpg не отправляется: под этим именем было обработанное "
                        "фото сервиса"))
                        << run.text();
                    EXPECT_FALSE(run.logged_containing("Уже обработан")) << run.text();
                    EXPECT_EQ(charges() - before, 0);
                    const Sent copied = children();
                    ASSERT_TRUE(copied.ok()) << copied.text();
                    const Sent sent = retouch_run();
                    EXPECT_EQ(sent.text().rfind("Ретушь готова: 1 кадр записан", 0), 0u)
                        << sent.text();
                    now = RetouchService::result_of(again);
                    kept = again;
                } else if (after == After::Reshoot) {
                    EXPECT_EQ(run.text().rfind("Ретушь готова: 1 кадр записан", 0), 0u)
                        << run.text();
                    now = RetouchService::result_of(again);
                    kept = again;
                } else {
                    EXPECT_EQ(run.text(), ALL_PROCESSED);
                }
                EXPECT_EQ(retouch_run().text(), ALL_PROCESSED);
                EXPECT_EQ(charges() - before, charged + (after == After::Reshoot ? 1 : 0));
                EXPECT_FALSE(retouch.result_sent_back());
                EXPECT_EQ(read_bytes(frame()), now);
                if (kept) {
                    EXPECT_EQ(read_bytes(reserve()), *kept);
                }
                EXPECT_EQ(set_aside(), aside);
                ASSERT_TRUE(copysort().ok());
                EXPECT_EQ(read_bytes(order / CHILD), now);
            }
        }
    }
}

// The studio's touch-up of the service's photo that came where no frame stood looks, before
// any copy, like a reshoot whose record is lost: the run says so and charges nothing, and the
// next «Фото детей» settles it as the studio's work for good.
TEST_F(FramesOutCharges, ATouchUpOfThePhotoBeforeAnyCopyIsSettledByTheNextCopy) {
    const std::string first = jpeg_text("shot before the photo");
    const std::string edit = jpeg_text("the photo touched up");
    write_bytes(shot(), first);
    ASSERT_TRUE(ai_photo(standin::tiny_jpeg_with_comment("AI where no frame stood")).ok());
    write_bytes(frame(), edit);
    const Sent unsure = retouch_run();
    EXPECT_EQ(unsure.text(),
              "Ничего не отправлено: не видно, переснят ли кадр IMG_0003.jpg (см. журнал). "
              "Запустите «Фото детей» и повторите «AI Ретушь».");
    const Sent copied = children();
    EXPECT_TRUE(
        copied.logged("Кадр IMG_0003.jpg — обработанное фото сервиса, оставлен как есть; "
                      "снимок сохранён в резерв album\\jpg.bak."))
        << copied.text();
    EXPECT_EQ(retouch_run().text(), ALL_PROCESSED);
    EXPECT_EQ(charges(), 0);
    EXPECT_EQ(read_bytes(frame()), edit);
    EXPECT_EQ(read_bytes(reserve()), first);
}

}  // namespace
}  // namespace kev::ops::files
