// Job ids, the wire texts of the retouching service and the small text rules.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "ops/engine/file_safety.h"
#include "ops/retouch/job_id.h"
#include "ops/retouch/protocol.h"
#include "ops/retouch/service_client.h"
#include "standin/retouch_service.h"
#include "support/temp_dir.h"

#include <fmt/format.h>

namespace kev::ops::retouch {
namespace {

using nlohmann::json;

TEST(RetouchJobId, SipHashOfSizeAndTimeMatchesKnownValues) {
    EXPECT_EQ(frame_hash_hex(0, 0), "76be999e3e25b2a0");
    EXPECT_EQ(frame_hash_hex(1234, 1700000000), "f1c4810a861bac14");
    EXPECT_EQ(frame_hash_hex(67108864, 1718000000), "b0b0fd54a9f2128e");
    // A missing file hashes as (0, 0); the name is part of the id, not of the hash.
    EXPECT_EQ(legacy_imagehash(12, "/nowhere/IMG 1.jpg"), "12/IMG 1.jpg#76be999e3e25b2a0");
}

// A copy of the order that does not keep file times (cp -r, a sync tool) keeps every id; other
// bytes, or an expiry of the frame's result, give another.
TEST(RetouchJobId, TheIdFollowsTheBytesNotTheFileTimes) {
    kev::testing::TempDir dir;
    const auto a = dir.path() / "A.jpg";
    const auto copy = dir.path() / "copy" / "A.jpg";
    std::filesystem::create_directories(copy.parent_path());
    std::ofstream(a, std::ios::binary) << "frame bytes";
    std::ofstream(copy, std::ios::binary) << "frame bytes";
    const timespec times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
    EXPECT_EQ(imagehash(12, a), imagehash(12, copy));
    EXPECT_NE(legacy_imagehash(12, a), legacy_imagehash(12, copy));
    EXPECT_EQ(imagehash(12, a).rfind("12/A.jpg#", 0), 0u);
    EXPECT_NE(imagehash(12, a), imagehash(12, a, 1));
    std::ofstream(copy, std::ios::binary) << "other bytes";
    EXPECT_NE(imagehash(12, a), imagehash(12, copy));
}

TEST(RetouchWire, StatusIdsAreEncodedByteByByte) {
    EXPECT_EQ(encode_status_ids({"12/IMG 1.jpg#00ff"}), "12%2FIMG%201%2Ejpg%2300ff");
    EXPECT_EQ(encode_status_ids({"a/b", "c/d"}), "a%2Fb,c%2Fd");
    EXPECT_EQ(encode_status_ids({"x_-~"}), "x%5F%2D%7E");
    EXPECT_EQ(encode_status_ids({"Я"}), "%D0%AF");
}

TEST(RetouchWire, ResultAddresses) {
    const std::string base = "http://127.0.0.1:8766";
    struct Case {
        std::string out;
        std::optional<std::string> url;  // absent: refused
    };
    const Case cases[] = {
        {"http://other:1/x.jpg", "http://other:1/x.jpg"},
        {"https://a/b", "https://a/b"},
        {"/files/x.jpg", base + "/files/x.jpg"},
        {"files/x.jpg", std::nullopt},  // base + "files…" names another port
        {"HTTP://a/b", std::nullopt},
        {"@evil.example/x", std::nullopt},
        {"/a\\@b", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = result_address(base, c.out);
        EXPECT_EQ(r.ok(), c.url.has_value()) << c.out;
        if (r && c.url) {
            EXPECT_EQ(*r, *c.url);
        }
    }
    // Directly appended, as the service sends it, when the base ends in a slash-free path.
    EXPECT_EQ(result_address("http://h/api", "files/x.jpg").value_or(""),
              "http://h/apifiles/x.jpg");
}

TEST(RetouchWire, SubmitReplyClassification) {
    const auto r = classify_submit_reply(json::parse(R"({
        "accepted": ["a", 5, "b"],
        "rejected": [
            {"id": "c", "reason": "Задание уже в очереди."},
            {"id": "d", "reason": "Storage_full"},
            {"id": "e", "reason": "storage_full"},
            {"reason": 3},
            7
        ]})"));
    EXPECT_EQ(r.accepted, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(r.already_queued, (std::vector<std::string>{"c"}));
    ASSERT_EQ(r.refused.size(), 4u);
    EXPECT_EQ(r.refused[0].reason, "Storage_full");
    EXPECT_EQ(r.refused[2].id, "?");
    EXPECT_EQ(r.refused[2].reason, "");
    EXPECT_EQ(r.refused[3].id, "?");
    EXPECT_TRUE(r.storage_full);
    const auto text = classify_submit_reply(json("ok"));
    EXPECT_TRUE(text.accepted.empty() && text.refused.empty() && !text.storage_full);
}

TEST(RetouchWire, ReasonTextsAndNotes) {
    EXPECT_EQ(retouch_reason_text("not_in_work"), "заказ не в работе");
    EXPECT_EQ(retouch_reason_text(""), "");
    EXPECT_EQ(retouch_reason_text("not_found "), "not_found ");
    EXPECT_EQ(free_space_note_of(json{{"available_bytes", 1610612736}}),
              " (на сервере свободно 1.5 ГБ)");
    EXPECT_EQ(free_space_note_of(json{{"available_bytes", 0}}), " (на сервере свободно 0.0 ГБ)");
    for (const auto& bad : {json{{"available_bytes", -1}}, json{{"available_bytes", 1.5}},
                            json{{"available_bytes", "1"}}, json::array()}) {
        EXPECT_EQ(free_space_note_of(bad), "") << bad.dump();
    }
    auto four = capacity_of(R"({"queue_len": 4})");
    ASSERT_TRUE(four);
    EXPECT_EQ(four->queue_len, 4u);
    EXPECT_FALSE(four->running);
    EXPECT_FALSE(capacity_of(R"({"queue_len": "4", "running": true})"));
    EXPECT_FALSE(capacity_of(R"({"queue_len": 3.5})"));
    EXPECT_FALSE(capacity_of("<html>"));
}

TEST(RetouchWire, MetaIsCompactWithSortedKeys) {
    EXPECT_EQ(
        submit_meta_text(7, {"7/a.jpg#1", "7/b.jpg#2"}, json{{"out_format", "jpg"}}),
        R"({"albums":{"7":2},"ids":["7/a.jpg#1","7/b.jpg#2"],"params":{"out_format":"jpg"}})");
}

TEST(RetouchTexts, FrameWordsAndDurations) {
    for (auto n : {1, 21, 101}) {
        EXPECT_STREQ(frames_word(n), "кадр") << n;
    }
    for (auto n : {2, 3, 4, 22}) {
        EXPECT_STREQ(frames_word(n), "кадра") << n;
    }
    for (auto n : {0, 5, 11, 12, 14, 111, 112}) {
        EXPECT_STREQ(frames_word(n), "кадров") << n;
    }
    EXPECT_STREQ(frames_word_genitive(1), "кадра");
    EXPECT_STREQ(frames_word_genitive(11), "кадров");
    EXPECT_STREQ(frames_word_genitive(3), "кадров");
    EXPECT_EQ(duration_text(59), "59 с");
    EXPECT_EQ(duration_text(60), "1 мин 00 с");
    EXPECT_EQ(duration_text(3599), "59 мин 59 с");
    EXPECT_EQ(duration_text(3600), "1 ч 00 мин");
    EXPECT_EQ(duration_text(7325), "2 ч 02 мин");
}

TEST(RetouchWire, TokenTravelsOnlyOverHttpsOrLoopback) {
    EXPECT_TRUE(token_may_travel("https://retouch.example/retouch/submit"));
    EXPECT_TRUE(token_may_travel("http://127.0.0.1:8766/health"));
    EXPECT_TRUE(token_may_travel("http://localhost:8766/health"));
    EXPECT_TRUE(token_may_travel("http://192.168.1.5:8766/health"));  // the studio's network
    EXPECT_FALSE(token_may_travel("http://93.184.216.34:8766/health"));
    EXPECT_FALSE(token_may_travel("http://127.0.0.1.evil.example/x"));
    EXPECT_FALSE(token_may_travel("ftp://127.0.0.1/x"));
}

TEST(RetouchResultBytes, OnlyWholeJpegsUnderTheCapPass) {
    const std::string whole = standin::tiny_jpeg_with_comment("x");
    EXPECT_TRUE(check_result_bytes(whole));
    EXPECT_FALSE(check_result_bytes(std::string("\xFF\xD8\xFF\xE0xx\xFF\xD9", 8)));
    EXPECT_FALSE(check_result_bytes(whole.substr(0, whole.size() - 10) + "\xFF\xD9"));
    EXPECT_FALSE(check_result_bytes(""));
    EXPECT_FALSE(check_result_bytes("<html></html>"));
    EXPECT_FALSE(check_result_bytes(std::string("\xFF\xD8\xFF\xE0xx", 6)));  // cut short
}

TEST(RetouchResultBytes, APictureWhoseHeaderPromisesGigabytesIsRefusedBeforeDecoding) {
    EXPECT_TRUE(check_result_bytes(standin::progressive_jpeg_claiming(16, 16)));
    struct Case {
        unsigned width;
        unsigned height;
    };
    for (const auto& c : {Case{32000, 32000}, Case{65500, 65500}, Case{65500, 4200}}) {
        const auto checked =
            check_result_bytes(standin::progressive_jpeg_claiming(c.width, c.height));
        ASSERT_FALSE(checked) << c.width;
        EXPECT_EQ(checked.error().top(), fmt::format("сервер прислал слишком большое изображение "
                                                     "({}×{})",
                                                     c.width, c.height));
    }
}

}  // namespace
}  // namespace kev::ops::retouch
