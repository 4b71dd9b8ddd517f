// A studio's week over one frame, against a retouching service that counts its charges: the
// frame made by the service's AI photo, a retouch or a touch-up by hand, then the copies
// again with or without a reshoot, and «AI Ретушь» twice. A reshoot is charged once and
// nothing else ever again; every earlier version of the frame stays under the order.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "reshoot_charges_fixture.h"

namespace kev::ops::files {
namespace {

using namespace test_frames;

// Five origins, each with and without a reshoot, make ten rounds of the same week. The expected
// values (sent, processed, charged, aside) are worked out from the flags alongside the real steps,
// so a new origin needs its flags and not checks of its own.
TEST_F(ReshootCharges, AReshootIsChargedOnceAndNothingProcessedIsEverTakenForOne) {
    struct Origin {
        const char* what;
        bool touch_up;
        bool retouched;
        bool ai_photo;
    };
    const Origin origins[] = {
        {"the service's AI photo", false, false, true},
        {"a retouch", false, true, false},
        {"a touch-up by hand, then «AI Ретушь»", true, true, false},
        {"a touch-up by hand, «AI Ретушь», then the AI photo", true, true, true},
        {"a touch-up by hand, then the AI photo", true, false, true},
    };
    int n = 0;
    for (const Origin& origin : origins) {
        for (const bool reshoot : {false, true}) {
            SCOPED_TRACE(std::string(origin.what) + (reshoot ? ", then a reshoot" : ""));
            // The number goes into every text of the round, so no two rounds share bytes. The
            // service lives through the whole test and would otherwise meet content it already
            // knows.
            ++n;
            fs::remove_all(order);
            const int before = charges();
            const std::string first = jpeg_text(fmt::format("shot {}", n));
            const std::string edit = jpeg_text(fmt::format("touched up {}", n));
            const std::string photo = standin::tiny_jpeg_with_comment(fmt::format("AI {}", n));
            const std::string again = jpeg_text(fmt::format("reshot {}", n));
            write_bytes(shot(), first);
            ASSERT_TRUE(children().ok());
            // Tracks the version that counts as the original when processing starts: the first
            // shot, or the studio's edit if there was one. The reserve copy must hold the same
            // bytes.
            std::string sent = first;
            std::multiset<std::string> aside;
            if (origin.touch_up) {
                write_bytes(frame(), edit);
                sent = edit;
            }
            if (origin.retouched) {
                const Sent run = retouch_run();
                ASSERT_TRUE(run.ok()) << run.text();
            }
            if (origin.ai_photo) {
                // An AI photo that lands on a retouched frame pushes the retouch result into
                // jpg.replaced. The reserve does not change, since it already holds the version
                // that was sent.
                if (origin.retouched)
                    aside.insert(RetouchService::result_of(sent));
                const Sent got = ai_photo(photo);
                ASSERT_TRUE(got.ok()) << got.text();
            }
            // The AI photo comes last, so it wins over a retouch. Only the retouch is charged: a
            // touch-up, a retouch and then the AI photo cost 1, a touch-up and the AI photo cost
            // 0.
            const std::string processed = origin.ai_photo ? photo : RetouchService::result_of(sent);
            const int charged = origin.retouched ? 1 : 0;
            ASSERT_EQ(read_bytes(frame()), processed);
            ASSERT_EQ(read_bytes(reserve()), sent);
            ASSERT_EQ(charges() - before, charged);
            ASSERT_EQ(set_aside(), aside);

            if (reshoot)
                write_bytes(shot(), again);
            const Sent copied = children();
            ASSERT_TRUE(copied.ok()) << copied.text();
            // A processed frame differs from what the copy step wrote, but it must not be reported
            // as a studio edit.
            EXPECT_FALSE(copied.logged_containing("изменён")) << copied.text();
            if (reshoot) {
                EXPECT_EQ(copied.text(),
                          "Копирование завершено: файлов скопировано — 1, отсутствующих "
                          "источников — 0.\nRAW лежат в album\\cr3");
                // The message is matched up to the space after the base name, so the rest of the
                // saved file's name is left open here.
                EXPECT_TRUE(copied.logged_containing(
                    "Кадр IMG_0003.jpg переснят: обработанный кадр сохранён как "
                    "album\\jpg.replaced\\IMG_0003 "));
                EXPECT_TRUE(copied.logged_containing(
                    "Кадр IMG_0003.jpg переснят: прежний снимок из резерва сохранён как "
                    "album\\jpg.replaced\\IMG_0003 (прежний снимок).jpg; новый уйдёт на ретушь."));
                // A reshoot replaces two versions at once, the processed frame and the reserve
                // copy, and both must turn up in jpg.replaced. With a touch-up, a retouch and an
                // AI photo before it, the folder then holds three files: the retouch result, the
                // photo and the edit.
                aside.insert(processed);
                aside.insert(sent);
            } else {
                EXPECT_EQ(copied.text(),
                          "Копирование завершено: файлов скопировано — 0, отсутствующих "
                          "источников — 0.\n1 обработанный кадр оставлен как есть.\nRAW лежат в "
                          "album\\cr3");
                EXPECT_TRUE(copied.logged("Кадр IMG_0003.jpg уже обработан — оставлен как есть."));
                EXPECT_FALSE(copied.logged_containing("переснят"));
            }
            EXPECT_EQ(read_bytes(frame()), reshoot ? again : processed);
            const Sent laid = copysort();
            ASSERT_TRUE(laid.ok()) << laid.text();
            // The layout is run before the retouch, so after a reshoot the child's file holds the
            // raw new shot for now; the next day's layout has to replace it with the processed
            // one.
            EXPECT_EQ(read_bytes(order / CHILD), reshoot ? again : processed);

            const Sent first_run = retouch_run();
            ASSERT_TRUE(first_run.ok()) << first_run.text();
            if (reshoot) {
                // rfind with position 0 tests that the text starts with this phrase, whatever
                // follows it.
                EXPECT_EQ(first_run.text().rfind("Ретушь готова: 1 кадр записан", 0), 0u)
                    << first_run.text();
            } else {
                EXPECT_EQ(first_run.text(),
                          "Все кадры уже обработаны — повторная отправка не нужна.");
                EXPECT_TRUE(first_run.logged(
                    "Уже обработан ранее и не отправляется повторно (1): IMG_0003.jpg."));
            }
            const Sent second_run = retouch_run();
            EXPECT_EQ(second_run.text(), "Все кадры уже обработаны — повторная отправка не нужна.");
            EXPECT_TRUE(second_run.logged(
                "Уже обработан ранее и не отправляется повторно (1): IMG_0003.jpg."));

            // A retouched origin with a reshoot comes to 2, an AI photo without a reshoot to 0.
            // The second run above must not have added to that.
            EXPECT_EQ(charges() - before, charged + (reshoot ? 1 : 0));
            // Equal counts alone would not show what was sent, so the service also tells whether
            // one of its own results came back to it.
            EXPECT_FALSE(retouch.result_sent_back());
            const std::string now = reshoot ? RetouchService::result_of(again) : processed;
            EXPECT_EQ(read_bytes(frame()), now);
            EXPECT_EQ(read_bytes(reserve()), reshoot ? again : sent);
            // The old shot, the studio's edit and the AI photo stay under the order.
            EXPECT_EQ(set_aside(), aside);

            // The next day's copies keep the frame and lay it out as it is now.
            const Sent next_day = children();
            EXPECT_TRUE(next_day.logged("Кадр IMG_0003.jpg уже обработан — оставлен как есть."))
                << next_day.text();
            ASSERT_TRUE(copysort().ok());
            EXPECT_EQ(read_bytes(frame()), now);
            EXPECT_EQ(read_bytes(order / CHILD), now);
            EXPECT_EQ(set_aside(), aside);
            EXPECT_EQ(retouch_run().text(),
                      "Все кадры уже обработаны — повторная отправка не нужна.");
            EXPECT_EQ(charges() - before, charged + (reshoot ? 1 : 0));
        }
    }
}

// The new shot copied while the reserve still holds the old one (as an earlier version left
// it): the copied shot is sent once, the old shot set aside first and the log names it.
TEST_F(ReshootCharges, ACopiedShotBesideAnOlderReserveCopyIsSentOnceAndTheOlderCopyKept) {
    const std::string old_shot = jpeg_text("old shot");
    const std::string new_shot = jpeg_text("new shot");
    write_bytes(shot(), new_shot);
    ASSERT_TRUE(children().ok());
    // Written over by hand after the copy, so the reserve holds a different shot from the one just
    // copied into album/jpg. A reserve copy alone must not make the frame count as processed.
    write_bytes(reserve(), old_shot);
    const auto listed = retouch::list_retouch_frames(order);
    ASSERT_EQ(listed.new_frames.size(), 1u);
    EXPECT_TRUE(listed.processed_names.empty());

    const Sent run = retouch_run();
    ASSERT_TRUE(run.ok()) << run.text();
    EXPECT_TRUE(
        run.logged("Кадр IMG_0003.jpg: прежний снимок из резерва сохранён как "
                   "album\\jpg.replaced\\IMG_0003 (прежний снимок).jpg; на ретушь уходит новый."));
    EXPECT_EQ(charges(), 1);
    EXPECT_EQ(read_bytes(frame()), RetouchService::result_of(new_shot));
    // The new shot takes the place of the old one in the reserve once it is sent, which is why the
    // old one has to be moved to jpg.replaced first. The second run then finds a matching original
    // and sends nothing.
    EXPECT_EQ(read_bytes(reserve()), new_shot);
    EXPECT_EQ(set_aside(), std::multiset<std::string>{old_shot});
    EXPECT_EQ(retouch_run().text(), "Все кадры уже обработаны — повторная отправка не нужна.");
    EXPECT_EQ(charges(), 1);
}

// Without the record's word (lost, or a frame an earlier version copied) a shot that differs
// from the reserve copy is no proof of a reshoot: nothing is charged on a guess, and the
// log's advice sends the new shot once.
TEST_F(ReshootCharges, WithoutTheCopyRecordAProcessedFrameStaysUntilTheStudioMovesItAway) {
    const std::string first = jpeg_text("shot");
    const std::string again = jpeg_text("reshot");
    write_bytes(shot(), first);
    ASSERT_TRUE(children().ok());
    ASSERT_TRUE(retouch_run().ok());
    // From here the program cannot look up which shot it copied; what remains is the shoot's file,
    // the processed frame and the reserve copy.
    fs::remove(order / "album" / COPY_RECORD_NAME);
    write_bytes(shot(), again);
    const Sent kept = children();
    EXPECT_TRUE(kept.logged(
        "Кадр IMG_0003.jpg оставлен как есть: снимок съёмки отличается от оригинала в "
        "album\\jpg.bak, а копирование кадра не записано — не видно, переснят ли он. Если снимок "
        "новый, перенесите album\\jpg\\IMG_0003.jpg в другую папку и повторите копирование: "
        "новый снимок уйдёт на ретушь."))
        << kept.text();
    // Neither file may change while the question is open: the frame keeps the paid result and the
    // reserve keeps the shot it was made from.
    EXPECT_EQ(read_bytes(frame()), RetouchService::result_of(first));
    EXPECT_EQ(read_bytes(reserve()), first);
    EXPECT_EQ(retouch_run().text(), "Все кадры уже обработаны — повторная отправка не нужна.");
    EXPECT_EQ(charges(), 1);

    // Follows the advice in the log. With no frame in album/jpg the copy has nothing processed to
    // protect, so it takes the new shot and moves the older reserve copy aside.
    fs::rename(frame(), base.path() / "retouched.jpg");
    const Sent copied = children();
    EXPECT_TRUE(
        copied.logged("Кадр IMG_0003.jpg переснят: прежний снимок из резерва сохранён как "
                      "album\\jpg.replaced\\IMG_0003 (прежний снимок).jpg; новый уйдёт на ретушь."))
        << copied.text();
    EXPECT_EQ(read_bytes(frame()), again);
    ASSERT_TRUE(retouch_run().ok());
    // One charge for the first shot and one for the reshoot. The old retouch result is not among
    // the files set aside, because the test moved it out itself.
    EXPECT_EQ(charges(), 2);
    EXPECT_EQ(read_bytes(frame()), RetouchService::result_of(again));
    EXPECT_EQ(set_aside(), std::multiset<std::string>{first});
}

// A frame the record did not know, kept by a copy while the shoot still held its shot, is
// known from then on: its reshoot is charged once.
TEST_F(ReshootCharges, AFrameCopiedWithoutTheRecordIsKnownOnceACopyKeptIt) {
    for (const bool ai_photo_first : {false, true}) {
        SCOPED_TRACE(ai_photo_first ? "the service's AI photo" : "a retouch");
        fs::remove_all(order);
        const int before = charges();
        // The flag is formatted as the word true or false, which gives the two variants different
        // bytes for the one service that serves both.
        const std::string first = jpeg_text(fmt::format("shot {}", ai_photo_first));
        const std::string again = jpeg_text(fmt::format("reshot {}", ai_photo_first));
        const std::string photo = standin::tiny_jpeg_with_comment("AI");
        write_bytes(shot(), first);
        ASSERT_TRUE(children().ok());
        ASSERT_TRUE(ai_photo_first ? ai_photo(photo).ok() : retouch_run().ok());
        fs::remove(order / "album" / COPY_RECORD_NAME);
        // This copy is the step under test: the shoot's file still equals the reserve copy, so the
        // frame can be tied to its shot and recorded again. Without this call before the reshoot,
        // the next copy would be the undecided case of the test above.
        EXPECT_TRUE(children().logged("Кадр IMG_0003.jpg уже обработан — оставлен как есть."));
        write_bytes(shot(), again);
        const Sent copied = children();
        EXPECT_TRUE(copied.logged_containing("Кадр IMG_0003.jpg переснят: прежний снимок"))
            << copied.text();
        EXPECT_EQ(read_bytes(frame()), again);
        ASSERT_TRUE(retouch_run().ok());
        EXPECT_EQ(retouch_run().text(), "Все кадры уже обработаны — повторная отправка не нужна.");
        // The reshoot costs 1 in both variants; the retouch variant has already paid 1 for the
        // first shot, which makes 2.
        EXPECT_EQ(charges() - before, ai_photo_first ? 1 : 2);
        EXPECT_EQ(set_aside(),
                  (std::multiset<std::string>{
                      first, ai_photo_first ? photo : RetouchService::result_of(first)}));
    }
}

// The service's photo of a reshot frame takes the new shot for the frame's original.
TEST_F(ReshootCharges, TheServicesPhotoAfterAReshootKeepsTheNewShotAsTheOriginal) {
    const std::string first = jpeg_text("shot");
    const std::string again = jpeg_text("reshot");
    const std::string photo = standin::tiny_jpeg_with_comment("AI of the shot");
    const std::string photo_again = standin::tiny_jpeg_with_comment("AI of the reshot");
    write_bytes(shot(), first);
    ASSERT_TRUE(children().ok());
    ASSERT_TRUE(ai_photo(photo).ok());
    // The reshoot moves the first photo and the first shot to jpg.replaced and puts the new shot
    // in the frame, so the next photo lands on an unprocessed frame and not on an older photo.
    write_bytes(shot(), again);
    ASSERT_TRUE(children().ok());
    ASSERT_EQ(read_bytes(frame()), again);
    const Sent got = ai_photo(photo_again);
    ASSERT_TRUE(got.ok()) << got.text();
    EXPECT_TRUE(
        got.logged("Заменён IMG_0003.jpg: прежний файл сохранён как album\\jpg.bak\\IMG_0003.jpg."))
        << got.text();
    EXPECT_EQ(read_bytes(frame()), photo_again);
    // The reserve must now hold the reshot original and not the first one, or the next copy would
    // compare the shoot's file with the wrong shot.
    EXPECT_EQ(read_bytes(reserve()), again);
    EXPECT_EQ(set_aside(), (std::multiset<std::string>{photo, first}));
    const Sent next_day = children();
    EXPECT_TRUE(next_day.logged("Кадр IMG_0003.jpg уже обработан — оставлен как есть."));
    EXPECT_EQ(retouch_run().text(), "Все кадры уже обработаны — повторная отправка не нужна.");
    // Both versions were processed by the service's own photos, so nothing ever went to the
    // retouching service.
    EXPECT_EQ(charges(), 0);
}

}  // namespace
}  // namespace kev::ops::files
