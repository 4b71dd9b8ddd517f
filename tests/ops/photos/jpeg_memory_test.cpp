// Decodes served from memory kept between photos must give exactly what the library's own
// memory gives, whatever the previous decode left in that memory, and so must decodes whose
// coefficients are held in a temporary file.
#include <sys/resource.h>

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "ops/photos/fixtures.h"
#include "ops/photos/jpeg_codec.h"
#include "ops/photos/jpeg_memory.h"

namespace kev::ops::photos {
namespace {

std::string progressive_jpeg(const Image& img) {
    return test::encoded_jpeg(img, true, false);
}

struct Kind {
    const char* name;
    std::string bytes;
};

std::vector<Kind> kinds() {
    const std::string progressive = progressive_jpeg(test::make_noise(301, 203, 3, 7));
    return {
        {"baseline 4:2:0", test::jpeg_of(test::make_pattern(640, 480), 90)},
        {"progressive colour", progressive},
        {"progressive grey", progressive_jpeg(test::make_noise(97, 333, 1, 3))},
        // Scans cut off: the coefficients never sent must read as zero.
        {"progressive cut short", progressive.substr(0, progressive.size() * 2 / 5)},
        {"small progressive", progressive_jpeg(test::make_pattern(17, 9))},
        // Many rows, so that windows over the arrays move through each of them.
        {"tall progressive 4:4:4", test::encoded_jpeg(test::make_pattern(96, 1100), true, true)},
    };
}

void expect_same(const Result<Image, std::string>& got, const Result<Image, std::string>& want,
                 const std::string& what) {
    ASSERT_EQ(got.ok(), want.ok()) << what;
    if (!want.ok()) {
        EXPECT_EQ(got.error(), want.error()) << what;
        return;
    }
    EXPECT_EQ(got.value().width, want.value().width) << what;
    EXPECT_EQ(got.value().height, want.value().height) << what;
    EXPECT_TRUE(got.value().pixels == want.value().pixels) << what;
}

TEST(JpegDecodeMemory, ReusedMemoryDecodesExactlyLikeTheLibrary) {
    const auto all = kinds();
    JpegDecodeMemory memory;
    // Twice through, so every kind also follows other kinds in the same memory.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& k : all) {
            for (auto strictness : {JpegStrictness::Lenient, JpegStrictness::Strict}) {
                const auto want = decode_jpeg(bytes_of(k.bytes), strictness);
                const auto got = decode_jpeg(bytes_of(k.bytes), strictness, &memory);
                expect_same(got, want, std::string(k.name) + " pass " + std::to_string(pass));
            }
        }
    }
    EXPECT_GT(memory.kept_bytes(), 0u);
}

TEST(JpegDecodeMemory, SecondDecodeOfTheSameSizeTakesNoNewMemory) {
    const std::string jpeg = progressive_jpeg(test::make_noise(800, 600, 3, 11));
    JpegDecodeMemory memory;
    ASSERT_TRUE(decode_jpeg(bytes_of(jpeg), JpegStrictness::Lenient, &memory).ok());
    const std::size_t kept = memory.kept_bytes();
    // The coefficients alone: 100 × 75 luma blocks of 128 bytes, and the chroma.
    EXPECT_GT(kept, 100u * 75 * 128);
    ASSERT_TRUE(decode_jpeg(bytes_of(jpeg), JpegStrictness::Lenient, &memory).ok());
    EXPECT_EQ(memory.kept_bytes(), kept);
}

// Photos in growing size order once kept every earlier, too small set of coefficient blocks.
TEST(JpegDecodeMemory, GrowingPhotosKeepOnlyWhatTheLargestNeeds) {
    std::vector<std::string> growing;
    for (std::uint32_t side : {300u, 400u, 500u, 600u, 700u})
        growing.push_back(progressive_jpeg(test::make_noise(side, side, 3, side)));
    JpegDecodeMemory alone;
    ASSERT_TRUE(decode_jpeg(bytes_of(growing.back()), JpegStrictness::Strict, &alone).ok());
    JpegDecodeMemory memory;
    for (const auto& jpeg : growing)
        ASSERT_TRUE(decode_jpeg(bytes_of(jpeg), JpegStrictness::Strict, &memory).ok());
    EXPECT_LE(memory.kept_bytes(), alone.kept_bytes() + alone.kept_bytes() / 4);

    // A small picture after a large one (a RAW file's previews) leaves the large set kept.
    const std::size_t large = memory.kept_bytes();
    ASSERT_TRUE(decode_jpeg(bytes_of(growing.front()), JpegStrictness::Strict, &memory).ok());
    EXPECT_GE(memory.kept_bytes(), large);
    expect_same(decode_jpeg(bytes_of(growing.back()), JpegStrictness::Strict, &memory),
                decode_jpeg(bytes_of(growing.back()), JpegStrictness::Strict), "after small");
}

TEST(JpegDecodeMemory, TwoDecodersAtOnceBothDecodeRight) {
    const std::string a = progressive_jpeg(test::make_noise(120, 80, 3, 1));
    const std::string b = test::jpeg_of(test::make_pattern(64, 48), 80);
    JpegDecodeMemory memory;
    auto first = JpegRowReader::open(bytes_of(a), JpegStrictness::Strict, &memory);
    ASSERT_TRUE(first.ok());
    // The memory is taken: this one keeps the library's own.
    expect_same(decode_jpeg(bytes_of(b), JpegStrictness::Strict, &memory),
                decode_jpeg(bytes_of(b), JpegStrictness::Strict), "second decoder");
    JpegRowReader& rows = *first.value();
    std::vector<std::uint8_t> pixels(std::size_t{rows.width()} * rows.height() * rows.channels());
    for (std::uint32_t y = 0; y < rows.height(); ++y)
        ASSERT_TRUE(rows.next_row(pixels.data() + std::size_t{y} * rows.width() * 3));
    ASSERT_TRUE(rows.finish().ok());
    EXPECT_TRUE(pixels == decode_jpeg(bytes_of(a)).value().pixels);
}

TEST(JpegDecodeMemory, ServesTheNextDecodeAfterAFailedOne) {
    // A later scan names a component the frame lacks: the decode fails after the
    // coefficients have been allocated.
    std::string broken = progressive_jpeg(test::make_noise(64, 64, 3, 5));
    const auto first_scan = broken.find("\xFF\xDA");
    const auto second_scan = broken.find("\xFF\xDA", first_scan + 2);
    ASSERT_NE(second_scan, std::string::npos);
    broken[second_scan + 5] = '\x7F';
    JpegDecodeMemory memory;
    const auto failed = decode_jpeg(bytes_of(broken), JpegStrictness::Lenient, &memory);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), decode_jpeg(bytes_of(broken)).error());
    const std::string good = progressive_jpeg(test::make_noise(400, 400, 3, 5));
    expect_same(decode_jpeg(bytes_of(good), JpegStrictness::Strict, &memory),
                decode_jpeg(bytes_of(good), JpegStrictness::Strict), "after failure");
    // Its luma coefficients alone (50 × 50 blocks) were served from here.
    EXPECT_GT(memory.kept_bytes(), 50u * 50 * 128);
}

// Coefficients past the bound for memory go to a temporary file, with windows over them
// from the smallest the library's accesses allow to several of those.
TEST(JpegDecodeMemory, ArraysHeldInAFileDecodeExactlyLikeTheLibrary) {
    const auto all = kinds();
    for (std::size_t window : {std::size_t{1}, std::size_t{96} << 10, std::size_t{1} << 20}) {
        JpegDecodeMemory memory(JpegArrayLimits{0, window, {}});
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto& k : all) {
                for (auto strictness : {JpegStrictness::Lenient, JpegStrictness::Strict}) {
                    const std::string what = std::string(k.name) + ", window " +
                                             std::to_string(window) + ", pass " +
                                             std::to_string(pass);
                    expect_same(decode_jpeg(bytes_of(k.bytes), strictness, &memory),
                                decode_jpeg(bytes_of(k.bytes), strictness), what);
                    EXPECT_EQ(memory.last_store_bytes() > 0,
                              std::string(k.name).find("progressive") != std::string::npos)
                        << what;
                }
            }
        }
        EXPECT_LE(memory.kept_bytes(), std::max(window, std::size_t{1} << 20) * 2) << window;
    }
}

TEST(JpegDecodeMemory, RowReaderAndCheckUseTheFileAlike) {
    const std::string jpeg = test::encoded_jpeg(test::make_noise(200, 700, 3, 9), true, true);
    const Image want = decode_jpeg(bytes_of(jpeg)).value();
    JpegDecodeMemory memory(JpegArrayLimits{0, 1, {}});
    auto reader = JpegRowReader::open(bytes_of(jpeg), JpegStrictness::Strict, &memory);
    ASSERT_TRUE(reader.ok());
    JpegRowReader& rows = *reader.value();
    std::vector<std::uint8_t> pixels(want.pixels.size());
    for (std::uint32_t y = 0; y < rows.height(); ++y)
        ASSERT_TRUE(rows.next_row(pixels.data() + y * want.stride()));
    ASSERT_TRUE(rows.finish().ok());
    EXPECT_TRUE(pixels == want.pixels);
    EXPECT_GT(memory.last_store_bytes(), 0u);

    std::vector<std::uint8_t> row;
    const auto checked = check_jpeg(bytes_of(jpeg), &memory, row);
    ASSERT_TRUE(checked.ok()) << checked.error();
    EXPECT_EQ(checked.value().width, 200u);
    EXPECT_EQ(checked.value().height, 700u);
    EXPECT_GT(memory.last_store_bytes(), 0u);
}

// A valid progressive 4:4:4 photo whose coefficients pass the decoder's memory limit (a
// 102 MP one needs 610 MB) was refused as too large while its baseline form decoded.
TEST(JpegDecodeMemory, ProgressivePhotoPastTheMemoryLimitDecodesLikeItsBaselineForm) {
    const Image img = test::make_pattern(1024, 768);
    const std::string progressive = test::encoded_jpeg(img, true, true);
    const std::string baseline = test::encoded_jpeg(img, false, true);
    const std::uint64_t pixels = std::uint64_t{1024} * 768 * 3;
    const std::uint64_t coefficients = std::uint64_t{1024} * 768 * 3 * 2;
    // The decoder may take 1 MiB beside the pixels; the coefficients need 4.5 MiB.
    const PixelLimit limit{pixels + (1u << 20), 0, 0, true};
    JpegDecodeMemory memory;
    const auto got = decode_jpeg(bytes_of(progressive), JpegStrictness::Strict, &memory, limit);
    ASSERT_TRUE(got.ok()) << got.error();
    const auto want = decode_jpeg(bytes_of(baseline), JpegStrictness::Strict);
    ASSERT_TRUE(want.ok());
    EXPECT_TRUE(got.value().pixels == want.value().pixels);
    EXPECT_EQ(memory.last_store_bytes(), coefficients);
    EXPECT_LT(memory.kept_bytes(), std::size_t{1} << 20);

    // Not even the rows of one access of each array fit: still too large.
    const PixelLimit tight{pixels + (16u << 10), 0, 0, true};
    const auto refused = decode_jpeg(bytes_of(progressive), JpegStrictness::Strict, &memory, tight);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), IMAGE_TOO_LARGE);
}

struct ErrorJump {
    jpeg_error_mgr mgr{};
    std::jmp_buf jump{};
    int code = 0;
};

[[noreturn]] void jump_out(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<ErrorJump*>(cinfo->err);
    e->code = cinfo->err->msg_code;
    std::longjmp(e->jump, 1);
}

// Asks for a grey photo's coefficient array of `blocks` x `blocks`, marks its first block, reads
// its last (moving the window to the end) and its first again (back from the file); false
// when the library's error exit was taken. Nothing with
// a destructor lives here, across the error jump.
bool use_square_array(jpeg_decompress_struct& cinfo, ErrorJump& err, JDIMENSION blocks,
                      JCOEF& first, JCOEF& last) {
    if (setjmp(err.jump))
        return false;
    auto* j = reinterpret_cast<j_common_ptr>(&cinfo);
    jvirt_barray_ptr a = cinfo.mem->request_virt_barray(j, JPOOL_IMAGE, TRUE, blocks, blocks, 1);
    cinfo.mem->realize_virt_arrays(j);
    cinfo.mem->access_virt_barray(j, a, 0, 1, TRUE)[0][0][0] = 7;
    last = cinfo.mem->access_virt_barray(j, a, blocks - 1, 1, FALSE)[0][blocks - 1][0];
    first = cinfo.mem->access_virt_barray(j, a, 0, 1, FALSE)[0][0][0];
    return true;
}

// The coefficient array of a progressive grey 23000 x 23000 photo (1.06 GB) is above what one
// request may take, but only a window of it is ever in memory: the decoder asks for it as it
// would, and it is held in the file (bench_decode_paths decodes the whole photo) instead of
// failing with "Image too wide for this implementation".
TEST(JpegDecodeMemory, GiantGreyProgressiveArrayIsHeldInTheFile) {
    ErrorJump err;
    jpeg_decompress_struct cinfo{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jump_out;
    jpeg_create_decompress(&cinfo);
    JpegDecodeMemory memory;
    ASSERT_TRUE(memory.attach(reinterpret_cast<j_common_ptr>(&cinfo)));
    cinfo.mem->max_memory_to_use = static_cast<long>(DECODE_MEMORY_LIMIT);
    const JDIMENSION blocks = 23000 / 8;
    JCOEF first = -1;
    JCOEF last = -1;
    const bool used = use_square_array(cinfo, err, blocks, first, last);
    jpeg_destroy_decompress(&cinfo);
    ASSERT_TRUE(used) << "library error " << err.code;
    EXPECT_EQ(first, 7);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(memory.last_store_bytes(), std::uint64_t{blocks} * blocks * sizeof(JBLOCK));
}

// Leaves the file size limit as it was, and SIGXFSZ with it.
struct FileSizeLimit {
    rlimit old{};
    void (*old_handler)(int) = SIG_DFL;
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit now = old;
        now.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &now);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, old_handler);
    }
};

// A temporary file that cannot be made is no failure while the decoder's memory limit holds
// the arrays whole; past that limit it is a clear error, and nothing is left behind.
TEST(JpegDecodeMemory, TemporaryFileFailuresAreClearErrorsAndLeaveNothing) {
    const std::string jpeg = test::encoded_jpeg(test::make_pattern(300, 900), true, true);
    const Image want = decode_jpeg(bytes_of(jpeg)).value();
    // The decoder may take 1 MiB beside the pixels; the coefficients need 1.6 MiB.
    const PixelLimit tight{std::uint64_t{300} * 900 * 3 + (1u << 20), 0, 0, true};
    test::TempDir dir;
    {
        JpegDecodeMemory memory(JpegArrayLimits{0, 1, dir.path() / "absent"});
        const auto held = decode_jpeg(bytes_of(jpeg), JpegStrictness::Strict, &memory);
        ASSERT_TRUE(held.ok()) << held.error();
        EXPECT_TRUE(held.value().pixels == want.pixels);
        const auto got = decode_jpeg(bytes_of(jpeg), JpegStrictness::Strict, &memory, tight);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(),
                  "не удалось создать временный файл для декодирования: файл или папка не "
                  "существует");
    }
    JpegDecodeMemory memory(JpegArrayLimits{0, 1, dir.path()});
    {
        // The file may not grow past 64 KiB, as on a disk that is full: its room is not had.
        FileSizeLimit small(64 << 10);
        const auto got = decode_jpeg(bytes_of(jpeg), JpegStrictness::Strict, &memory, tight);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(),
                  "не удалось создать временный файл для декодирования: файл слишком большой");
    }
    // The same memory serves the next decode, and no file is left in the folder.
    const auto got = decode_jpeg(bytes_of(jpeg), JpegStrictness::Strict, &memory, tight);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_TRUE(got.value().pixels == want.pixels);
    EXPECT_GT(memory.last_store_bytes(), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace kev::ops::photos
