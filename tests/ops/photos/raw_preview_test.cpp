/*
 * Lays small JPEGs between stretches of noise to imitate a raw file, then checks which embedded
 * pictures the search finds and which one is chosen. The search is checked alone for run borders
 * and the minimum length. The choice is checked through the returned picture: its width, or its
 * brightness where two candidates have equal dimensions. It runs both with plain decoding and with
 * a decoder passed in as a callback. Byte lengths are padded where a limit or a tie in length
 * matters.
 */
#include "ops/photos/raw_preview.h"

#include <gtest/gtest.h>

#include "ops/photos/fixtures.h"

namespace kev::ops::photos {
namespace {

// A JPEG padded with a comment segment to exactly `length` bytes.
std::string jpeg_of_length(const std::string& jpeg, std::size_t length) {
    // The added segment is a two-byte marker, a two-byte length and filler. Its length field
    // counts itself but not the marker, hence pad - 2. A pad of 1000 gives 998, stored as 03 E6,
    // and 996 filler bytes. Below 4 the unsigned filler count would wrap.
    const std::size_t pad = length - jpeg.size();  // ≥ 4
    const std::size_t seg = pad - 2;
    std::string com = {'\xFF', '\xFE', static_cast<char>(seg >> 8), static_cast<char>(seg & 0xFF)};
    com.append(pad - 4, 'c');
    // The segment goes right after the two-byte start marker, which has to stay first.
    return jpeg.substr(0, 2) + com + jpeg.substr(2);
}

// A damaged preview: its data cut short and closed with an end marker.
std::string damaged(const std::string& jpeg) {
    // The end marker lets the cut data still be found as a run, so the damage shows only when it
    // is decoded.
    return jpeg.substr(0, jpeg.size() * 2 / 3) + "\xFF\xD9";
}

std::string container(const std::vector<std::string>& previews) {
    // Noise stands before, between and after the previews, each stretch with its own seed. An
    // empty list still gives 5000 bytes without a preview.
    std::string raw = test::quiet_noise(5000, 1);
    std::uint32_t seed = 2;
    for (const auto& p : previews)
        raw += p + test::quiet_noise(3000, seed++);
    return raw;
}

TEST(PhotosRawPreview, RunsAreFoundInOrderAndShortOnesDropped) {
    const std::string small = test::jpeg_of(test::make_pattern(16, 16));
    ASSERT_LT(small.size(), 9000u);
    const std::string at_limit = jpeg_of_length(small, RAW_MIN_PREVIEW_BYTES);
    const std::string below = jpeg_of_length(small, RAW_MIN_PREVIEW_BYTES - 1);
    // The one run long enough stands between two that are too short, so its offset must be right
    // as well as its length.
    const std::string raw = container({below, at_limit, small});
    const auto runs = find_jpeg_runs(bytes_of(raw));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].length, RAW_MIN_PREVIEW_BYTES);
    EXPECT_EQ(raw.substr(runs[0].begin, runs[0].length), at_limit);

    // A start without any end marker after it ends the walk.
    EXPECT_TRUE(find_jpeg_runs(bytes_of(test::quiet_noise(100, 3) + "\xFF\xD8\xFF" +
                                        test::quiet_noise(20000, 4)))
                    .empty());
    EXPECT_TRUE(find_jpeg_runs(bytes_of("\xFF\xD8\xFF")).empty());
}

TEST(PhotosRawPreview, ChoiceRules) {
    const std::string long_small = test::jpeg_of(test::make_noise(160, 120, 3, 7));  // 19 200 px
    const std::string short_large =
        jpeg_of_length(test::jpeg_of(test::make_flat(400, 300, 3, 90)), 20000);  // 120 000 px
    ASSERT_GT(long_small.size(), short_large.size());
    ASSERT_GE(short_large.size(), RAW_MIN_PREVIEW_BYTES);
    const std::string bad = damaged(test::jpeg_of(test::make_noise(800, 600, 3, 8)));

    struct Case {
        const char* name;
        std::vector<std::string> previews;
        std::optional<std::uint32_t> width;  // of the chosen preview
    };
    // Four failed tries end the search. With four damaged previews the good fifth is never
    // reached; with three, short_large is the fourth try and wins.
    const Case cases[] = {
        {"more pixels beat more bytes", {long_small, short_large}, 400},
        {"damaged preview never wins", {bad, long_small}, 160},
        {"four damaged hide a good fifth", {bad, bad, bad, bad, long_small}, std::nullopt},
        {"three damaged and a good fourth", {bad, bad, bad, short_large}, 400},
        {"nothing at all", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto chosen = choose_raw_preview(bytes_of(container(c.previews)));
        if (!c.width) {
            EXPECT_FALSE(chosen.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(chosen.has_value()) << c.name;
        EXPECT_EQ(chosen->pixels.width, *c.width) << c.name;
    }
}

// A decoder that brings the first decoded run to its final size must not change the choice:
// a run that fails there fails, and a later run with more pixels still wins.
TEST(PhotosRawPreview, FittedFirstDecodeKeepsTheChoice) {
    const std::string long_small = test::jpeg_of(test::make_noise(160, 120, 3, 7));
    const std::string short_large =
        jpeg_of_length(test::jpeg_of(test::make_flat(400, 300, 3, 90)), 20000);
    const std::string bad = damaged(test::jpeg_of(test::make_noise(800, 600, 3, 8)));
    std::vector<std::size_t> offered;  // lengths of the runs the decoder saw
    // Stands in for a decoder that shrinks while decoding. It reads no rows itself, so damage has
    // to surface through finish().
    const FittedDecoder fitted = [&](std::span<const std::uint8_t> bytes) {
        offered.push_back(bytes.size());
        FittedDecode f;
        auto reader = JpegRowReader::open(bytes, JpegStrictness::Strict);
        if (!reader || !reader.value()->finish()) {
            f.state = FittedDecode::State::Failed;
            return f;
        }
        f.state = FittedDecode::State::Done;
        // The size is that of the source while the pixels are only 2×2. Comparing runs needs the
        // source size: 19 200 px loses to 120 000 px. A chosen width of 2 shows that the
        // callback's picture was kept.
        f.size = {reader.value()->width(), reader.value()->height()};
        f.pixels = test::make_flat(2, 2, 3, 1);
        return f;
    };
    struct Case {
        const char* name;
        std::vector<std::string> previews;
        std::optional<std::uint32_t> width;
        bool fitted;
    };
    const Case cases[] = {
        {"later run with more pixels replaces the fitted one",
         {long_small, short_large},
         400,
         false},
        {"damaged first fails, the next one is fitted", {bad, short_large}, 2, true},
        {"four damaged hide a good fifth", {bad, bad, bad, bad, long_small}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        offered.clear();
        const auto chosen = choose_raw_preview(bytes_of(container(c.previews)), fitted);
        if (!c.width) {
            EXPECT_FALSE(chosen.has_value()) << c.name;
            // The fifth run was not even offered to the callback.
            EXPECT_EQ(offered.size(), 4u) << c.name;
            continue;
        }
        ASSERT_TRUE(chosen.has_value()) << c.name;
        EXPECT_EQ(chosen->fitted, c.fitted) << c.name;
        EXPECT_EQ(chosen->pixels.width, *c.width) << c.name;
    }
}

TEST(PhotosRawPreview, EqualLengthsKeepFileOrder) {
    const std::string a = jpeg_of_length(test::jpeg_of(test::make_flat(100, 80, 3, 10)), 12000);
    const std::string b = jpeg_of_length(test::jpeg_of(test::make_flat(100, 80, 3, 200)), 12000);
    const auto chosen = choose_raw_preview(bytes_of(container({a, b})));
    ASSERT_TRUE(chosen.has_value());
    // Grey levels 10 and 200 lie far from 100 on either side, so JPEG loss cannot blur which
    // picture won.
    EXPECT_LT(chosen->pixels.pixels[0], 100);  // the first, darker one
}

}  // namespace
}  // namespace kev::ops::photos
