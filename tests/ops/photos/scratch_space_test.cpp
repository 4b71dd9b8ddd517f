// A temporary folder that is short, missing or unwritable never fails a photo that memory can
// hold: the decoder's file goes where there is room, its arrays stay in memory within the
// decoder's limit, or it waits for the room another decoder of the same run gives back.
#include "ops/photos/scratch_space.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ops/photos/fixtures.h"
#include "ops/photos/jpeg_codec.h"
#include "ops/photos/jpeg_memory.h"

namespace kev::ops::photos {
namespace {

namespace fs = std::filesystem;

// TMPDIR as the test sets it, and as it was afterwards.
class TmpdirAs {
  public:
    explicit TmpdirAs(const std::string& value) {
        if (const char* old = std::getenv("TMPDIR"))
            old_ = old;
        ::setenv("TMPDIR", value.c_str(), 1);
    }
    ~TmpdirAs() {
        if (old_)
            ::setenv("TMPDIR", old_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    TmpdirAs(const TmpdirAs&) = delete;
    TmpdirAs& operator=(const TmpdirAs&) = delete;

  private:
    std::optional<std::string> old_;
};

struct Photo {
    std::string jpeg = test::encoded_jpeg(test::make_pattern(300, 900), true, true);
    Image want = decode_jpeg(bytes_of(jpeg)).value();
    // Coefficients of 1.6 MiB: past `tight`, which leaves the decoder 1 MiB beside the pixels.
    std::uint64_t coefficients = std::uint64_t{38} * 113 * 3 * 128;
    PixelLimit tight{std::uint64_t{300} * 900 * 3 + (1u << 20), 0, 0, true};
    PixelLimit roomy{std::uint64_t{300} * 900 * 3 + (8u << 20), 0, 0, true};
};

TEST(ScratchSpace, MissingOrUnwritableTmpdirPutsTheFileElsewhere) {
    const Photo p;
    test::TempDir dir;
    test::write_file(dir.path() / "a-file", "x");
    for (const std::string& tmpdir : {(dir.path() / "absent").string(),
                                      (dir.path() / "a-file").string(), std::string("/sys")}) {
        const TmpdirAs as(tmpdir);
        // All arrays in the file, and the memory limit does not hold them whole.
        JpegDecodeMemory memory(JpegArrayLimits{0, 1, {}});
        const auto got = decode_jpeg(bytes_of(p.jpeg), JpegStrictness::Strict, &memory, p.tight);
        ASSERT_TRUE(got.ok()) << tmpdir << ": " << got.error();
        EXPECT_TRUE(got.value().pixels == p.want.pixels) << tmpdir;
        EXPECT_GT(memory.last_store_bytes(), 0u) << tmpdir;
    }
}

TEST(ScratchSpace, NoFolderWithRoomHoldsTheArraysInMemoryWithinTheLimit) {
    const Photo p;
    test::TempDir dir;
    struct Case {
        const char* name;
        std::vector<fs::path> folders;
        std::uint64_t capacity;
    };
    const Case cases[] = {
        {"folder missing", {dir.path() / "absent"}, UINT64_MAX},
        {"folder unwritable", {"/sys"}, UINT64_MAX},
        {"folder too small", {dir.path()}, p.coefficients / 2},
    };
    for (const Case& c : cases) {
        ScratchSpace space(c.folders, c.capacity);
        JpegDecodeMemory memory(JpegArrayLimits{0, 1, {}, &space});
        const auto held = decode_jpeg(bytes_of(p.jpeg), JpegStrictness::Strict, &memory, p.roomy);
        ASSERT_TRUE(held.ok()) << c.name << ": " << held.error();
        EXPECT_TRUE(held.value().pixels == p.want.pixels) << c.name;
        EXPECT_EQ(memory.last_store_bytes(), 0u) << c.name;
        // Past the memory limit and with nobody to wait for: a clear error.
        const auto refused =
            decode_jpeg(bytes_of(p.jpeg), JpegStrictness::Strict, &memory, p.tight);
        ASSERT_FALSE(refused.ok()) << c.name;
        EXPECT_EQ(refused.error().rfind("не удалось создать временный файл для декодирования: ", 0),
                  0u)
            << c.name << ": " << refused.error();
        EXPECT_EQ(space.held(), 0u) << c.name;
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Two workers of one run, room in the folder for one photo's file: the second waits until
// the first is done with its file, then decodes as well.
TEST(ScratchSpace, ASecondDecoderWaitsForTheRoomTheFirstGivesBack) {
    const Photo p;
    test::TempDir dir;
    ScratchSpace space({dir.path()}, p.coefficients + p.coefficients / 2);
    JpegDecodeMemory first_memory(JpegArrayLimits{0, 1, {}, &space});
    auto first = JpegRowReader::open(bytes_of(p.jpeg), JpegStrictness::Strict, &first_memory);
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_GT(space.held(), 0u);

    std::optional<Result<Image, std::string>> second;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        JpegDecodeMemory memory(JpegArrayLimits{0, 1, {}, &space});
        second = decode_jpeg(bytes_of(p.jpeg), JpegStrictness::Strict, &memory, p.tight);
        finished = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(finished.load());  // still waiting for the room
    std::vector<std::uint8_t> row(p.want.stride());
    for (std::uint32_t y = 0; y < p.want.height; ++y)
        ASSERT_TRUE(first.value()->next_row(row.data()));
    ASSERT_TRUE(first.value()->finish().ok());
    first.value().reset();
    worker.join();
    ASSERT_TRUE(second.has_value());
    ASSERT_TRUE(second->ok()) << second->error();
    EXPECT_TRUE(second->value().pixels == p.want.pixels);
    EXPECT_EQ(space.held(), 0u);
}

// A decoder alone in a space too small gives up at once rather than waiting for nobody.
TEST(ScratchSpace, NobodyToWaitForFailsAtOnce) {
    const Photo p;
    test::TempDir dir;
    ScratchSpace space({dir.path()}, p.coefficients / 2, std::chrono::seconds(30));
    JpegDecodeMemory memory(JpegArrayLimits{0, 1, {}, &space});
    const auto start = std::chrono::steady_clock::now();
    const auto got = decode_jpeg(bytes_of(p.jpeg), JpegStrictness::Strict, &memory, p.tight);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(),
              "не удалось создать временный файл для декодирования: на диске нет места");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace kev::ops::photos
