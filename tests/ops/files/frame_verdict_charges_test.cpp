// One frame through the studio's week, in every combination of what may have happened to it:
// the service's AI photo before or not, a reshoot or not, the studio's touch-up of what stands
// or not, and the copy record whole or cut. Then «Фото детей», «AI Ретушь», «Выбранные
// фотографии» and «AI Ретушь» again, against a retouching service that counts its charges: a
// plain shot, touched up or not, is charged once, a processed frame never, and a frame the
// record cannot tell is never called processed on a guess the run did not make.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "reshoot_charges_fixture.h"

namespace kev::ops::files {
namespace {

using namespace test_frames;

const char* const SENT_ONE = "Ретушь готова: 1 кадр записан";
const char* const KEPT = "Кадр IMG_0003.jpg уже обработан — оставлен как есть.";
const char* const EDIT_ASIDE =
    "Файл album\\jpg\\IMG_0003.jpg изменён после копирования — сохранён как "
    "album\\jpg.replaced\\IMG_0003 (изменён).jpg.";
const char* const TAKEN_FOR_PHOTO =
    "Кадр IMG_0003.jpg — обработанное фото сервиса, оставлен как есть; снимок сохранён в резерв "
    "album\\jpg.bak.";

std::string copied_text(int copied, bool kept, bool edit) {
    return fmt::format(
        "Копирование завершено: файлов скопировано — {}, отсутствующих источников — 0.\n{}{}RAW "
        "лежат в album\\cr3",
        copied, kept ? "1 обработанный кадр оставлен как есть.\n" : "",
        edit ? "1 изменённый файл сохранён в папках .replaced.\n" : "");
}

TEST_F(ReshootCharges, EveryCombinationOfPhotoReshootTouchUpAndRecordIsChargedAsItsFrameIs) {
    int n = 0;
    for (const bool ai : {false, true}) {
        for (const bool reshoot : {false, true}) {
            for (const bool touch_up : {false, true}) {
                for (const bool cut : {false, true}) {
                    SCOPED_TRACE(fmt::format("AI photo {}, reshoot {}, touch-up {}, record {}", ai,
                                             reshoot, touch_up, cut ? "cut" : "whole"));
                    ++n;
                    fs::remove_all(order);
                    const int before = charges();
                    const std::string first = jpeg_text(fmt::format("week shot {}", n));
                    const std::string again = jpeg_text(fmt::format("week reshot {}", n));
                    const std::string edit = jpeg_text(fmt::format("week touch-up {}", n));
                    const std::string photo =
                        standin::tiny_jpeg_with_comment(fmt::format("week AI {}", n));
                    const fs::path record = order / "album" / COPY_RECORD_NAME;

                    write_bytes(shot(), first);
                    ASSERT_TRUE(children().ok());
                    std::uintmax_t last_copy_at = 0;
                    std::multiset<std::string> aside;
                    if (ai) {
                        ASSERT_TRUE(ai_photo(photo).ok());
                        ASSERT_EQ(read_bytes(reserve()), first);
                    }
                    if (reshoot) {
                        last_copy_at = fs::file_size(record);
                        write_bytes(shot(), again);
                        const Sent reshot = children();
                        ASSERT_TRUE(reshot.logged_containing(
                            ai ? "Кадр IMG_0003.jpg переснят: прежний снимок" : "прежний снимок"))
                            << reshot.text();
                        aside = ai ? std::multiset<std::string>{first, photo}
                                   : std::multiset<std::string>{first};
                    }
                    const std::string plain = reshoot ? again : first;
                    if (touch_up)
                        write_bytes(frame(), edit);
                    // Cut by a damaged disk inside the last copy's first line: what that copy
                    // noted is lost, every line before it stays.
                    if (cut)
                        fs::resize_file(record, last_copy_at + 20);

                    // What the week leaves: a processed frame stays as it is; a frame the cut
                    // record cannot tell from a touch-up of the photo is kept by the copy as
                    // ever; any other frame is a plain shot, the studio's touch-up of it set
                    // aside by the copy, and is retouched once.
                    const bool processed_frame = ai && !reshoot;
                    const bool untold = ai && reshoot && touch_up && cut;
                    const bool kept = processed_frame || untold;
                    const bool edit_aside = touch_up && !kept;
                    if (edit_aside)
                        aside.insert(edit);
                    const std::string stands =
                        processed_frame ? (touch_up ? edit : photo) : (untold ? edit : plain);
                    const std::string now = kept ? stands : RetouchService::result_of(plain);
                    const std::string original = processed_frame ? first : plain;
                    const int charged = kept ? 0 : 1;

                    const Sent copied = children();
                    ASSERT_TRUE(copied.ok()) << copied.text();
                    EXPECT_EQ(copied.text(), copied_text(kept ? 0 : 1, kept, edit_aside));
                    EXPECT_EQ(copied.logged(KEPT), processed_frame) << copied.text();
                    EXPECT_EQ(copied.logged(TAKEN_FOR_PHOTO), untold) << copied.text();
                    EXPECT_EQ(copied.logged(EDIT_ASIDE), edit_aside) << copied.text();
                    EXPECT_FALSE(copied.logged_containing("переснят")) << copied.text();
                    EXPECT_EQ(read_bytes(frame()), kept ? stands : plain);

                    const Sent first_run = retouch_run();
                    ASSERT_TRUE(first_run.ok()) << first_run.text();
                    if (kept) {
                        EXPECT_EQ(first_run.text(), ALL_PROCESSED);
                        EXPECT_TRUE(first_run.logged(
                            "Уже обработан ранее и не отправляется повторно (1): IMG_0003.jpg."));
                    } else {
                        EXPECT_TRUE(first_run.text().starts_with(SENT_ONE)) << first_run.text();
                    }
                    const Sent laid = copysort();
                    ASSERT_TRUE(laid.ok()) << laid.text();
                    EXPECT_EQ(read_bytes(order / CHILD), now);
                    EXPECT_EQ(retouch_run().text(), ALL_PROCESSED);

                    EXPECT_EQ(charges() - before, charged);
                    EXPECT_FALSE(retouch.result_sent_back());
                    EXPECT_EQ(read_bytes(frame()), now);
                    EXPECT_EQ(read_bytes(reserve()), original);
                    EXPECT_EQ(set_aside(), aside);
                }
            }
        }
    }
}

class TouchedUpReshoot : public ReshootCharges {
  protected:
    // The frame reshot, after the service's AI photo or not, and the new shot touched up by
    // hand; the photo of the first shot stays set aside.
    void reshoot_and_touch_up(bool ai) {
        fs::remove_all(order);
        before = charges();
        first = jpeg_text(fmt::format("shot {}", ai));
        edit = jpeg_text(fmt::format("the reshoot touched up {}", ai));
        const std::string photo = standin::tiny_jpeg_with_comment("AI of the first shot");
        write_bytes(shot(), first);
        ASSERT_TRUE(children().ok());
        aside = {first};
        if (ai) {
            ASSERT_TRUE(ai_photo(photo).ok());
            aside.insert(photo);
        }
        write_bytes(shot(), jpeg_text(fmt::format("reshot {}", ai)));
        const Sent reshot = children();
        EXPECT_TRUE(reshot.logged_containing("прежний снимок")) << reshot.text();
        write_bytes(frame(), edit);
    }

    int before = 0;
    std::string first;
    std::string edit;
    std::multiset<std::string> aside;
};

// The studio's touch-up of a reshoot that took the place of the service's photo, sent as the
// studio would: «AI Ретушь» right after the touch-up. It is a touch-up of a plain shot, as
// the same touch-up of a frame that never had a photo: retouched once, and the next copy and
// run leave it as it is.
TEST_F(TouchedUpReshoot, IsRetouchedOnceWhetherOrNotThePhotoStoodThere) {
    for (const bool ai : {false, true}) {
        SCOPED_TRACE(ai ? "after the service's AI photo" : "a frame without a photo");
        reshoot_and_touch_up(ai);
        const Sent sent = retouch_run();
        EXPECT_TRUE(sent.text().starts_with(SENT_ONE)) << sent.text();
        EXPECT_FALSE(sent.logged_containing("не видно")) << sent.text();
        const Sent next_day = children();
        EXPECT_TRUE(next_day.logged(KEPT)) << next_day.text();
        EXPECT_FALSE(next_day.logged(TAKEN_FOR_PHOTO)) << next_day.text();
        ASSERT_TRUE(copysort().ok());
        EXPECT_EQ(retouch_run().text(), ALL_PROCESSED);

        EXPECT_EQ(charges() - before, 1);
        EXPECT_EQ(read_bytes(frame()), RetouchService::result_of(edit));
        EXPECT_EQ(read_bytes(reserve()), edit);
        EXPECT_EQ(read_bytes(order / CHILD), RetouchService::result_of(edit));
        EXPECT_EQ(set_aside(), aside);
    }
}

// The service's photo of the touched-up reshoot takes the touch-up for the frame's original,
// as for a frame that never had a photo: it goes into the reserve, and nothing is sent.
TEST_F(TouchedUpReshoot, TheServicesNextPhotoKeepsTheTouchUpAsTheOriginal) {
    for (const bool ai : {false, true}) {
        SCOPED_TRACE(ai ? "after the service's AI photo" : "a frame without a photo");
        reshoot_and_touch_up(ai);
        const std::string photo = standin::tiny_jpeg_with_comment("AI of the touch-up");
        const Sent got = ai_photo(photo);
        EXPECT_TRUE(got.logged(
            "Заменён IMG_0003.jpg: прежний файл сохранён как album\\jpg.bak\\IMG_0003.jpg."))
            << got.text();
        EXPECT_EQ(read_bytes(frame()), photo);
        EXPECT_EQ(read_bytes(reserve()), edit);
        EXPECT_EQ(set_aside(), aside);
        EXPECT_EQ(retouch_run().text(), ALL_PROCESSED);
        EXPECT_EQ(charges() - before, 0);
    }
}

}  // namespace
}  // namespace kev::ops::files
