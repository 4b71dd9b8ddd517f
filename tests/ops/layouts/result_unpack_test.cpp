#include "ops/layouts/result_unpack.h"

#include <sched.h>
#include <zlib.h>

#include <random>

#include "layouts_support.h"
#include "util/base64.h"
#include "util/gzip.h"

namespace kev::ops::layouts::test {
namespace {

namespace fs = std::filesystem;

// Bytes that do not pack, so their text spans several blocks.
std::string noise(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (auto& c : out)
        c = static_cast<char>(rng());
    return out;
}

std::string text_of(const std::string& content) {
    return base64::encode(*gzip::compress(content));
}

std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Texts fed in uneven slices, taking turns, through a queue of one block: every file still
// gets its own bytes in order, and a fault anywhere in a text refuses only that text.
TEST(UnpackPool, WorkersAreCountedFromTheProcessorsThisProcessMayUse) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 3)
        GTEST_SKIP() << "needs three processors to narrow the process to two";
    // Two processors, as a container or taskset would leave: two workers share them with the
    // reader, which needs far less than one.
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &two);
            ++kept;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    const unsigned workers = UnpackPool().max_workers();
    sched_setaffinity(0, sizeof all, &all);
    EXPECT_EQ(workers, 2u);
}

TEST(UnpackPool, InterleavedTextsEachReachTheirOwnFile) {
    kev::testing::TempDir dir{"kev-unpack"};
    struct Case {
        std::string name;
        std::string content;
        std::string text;                // as fed
        std::optional<std::string> why;  // part of the refusal
    };
    std::vector<Case> cases;
    for (int i = 0; i < 5; ++i) {
        const std::string content = noise(std::size_t(700000) * (i + 1), std::uint32_t(i));
        cases.push_back({"f" + std::to_string(i), content, text_of(content), std::nullopt});
    }
    std::string broken = text_of(noise(3000000, 9));
    broken[2500000] = '!';  // in the third block
    cases.push_back({"broken", "", broken, "не в base64"});
    std::string cut = text_of(noise(1500000, 10));
    cut.resize(cut.size() - 400);  // the gzip end is missing
    cases.push_back({"cut", "", cut, "не в gzip"});
    cases.push_back({"big", "", text_of(std::string(3 << 20, 'z')), "больше 2 МиБ"});

    UnpackPool pool(3, UnpackPool::BLOCK);
    std::vector<std::unique_ptr<ResultEntryWriter>> writers;
    for (const auto& c : cases)
        writers.push_back(std::make_unique<ResultEntryWriter>(
            pool, dir.path() / c.name, c.name == "big" ? std::size_t(2) << 20 : 64u << 20));
    std::vector<std::size_t> at(cases.size(), 0);
    for (bool more = true; more;) {
        more = false;
        for (std::size_t k = 0; k < cases.size(); ++k) {
            const std::size_t n = std::min<std::size_t>(333331, cases[k].text.size() - at[k]);
            writers[k]->append(cases[k].text.data() + at[k], n);
            at[k] += n;
            more = more || at[k] < cases[k].text.size();
        }
    }
    for (auto& w : writers)
        w->close();
    pool.wait_idle();
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        const auto outcome = writers[k]->outcome();
        if (!cases[k].why) {
            ASSERT_FALSE(outcome) << *outcome;
            EXPECT_TRUE(read_bytes(writers[k]->part()) == cases[k].content);
            ASSERT_EQ(::rename(writers[k]->part().c_str(), writers[k]->target().c_str()), 0);
            writers[k]->keep();
        } else {
            ASSERT_TRUE(outcome);
            EXPECT_NE(outcome->find(*cases[k].why), std::string::npos) << *outcome;
        }
    }
    writers.clear();
    // Only the kept files are left: the refused texts' temporary files are gone.
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"f0", "f1", "f2", "f3", "f4"}));
}

// A refused text's temporary file goes as soon as it is refused, not when the event ends.
TEST(UnpackPool, ARefusedTextsFileGoesAtOnce) {
    kev::testing::TempDir dir{"kev-unpack"};
    UnpackPool pool(2, 4 * UnpackPool::BLOCK);
    ResultEntryWriter big(pool, dir.path() / "big", std::size_t(1) << 20);
    const std::string text = text_of(std::string(3 << 20, 'z'));
    big.append(text.data(), text.size());
    ResultEntryWriter open_one(pool, dir.path() / "open", 64u << 20);  // not closed yet
    const std::string start = text_of(noise(2 << 20, 4));
    open_one.append(start.data(), start.size() / 2);
    big.close();
    pool.wait_idle();
    ASSERT_TRUE(big.outcome());
    EXPECT_NE(big.outcome()->find("больше 1 МиБ"), std::string::npos) << *big.outcome();
    EXPECT_FALSE(fs::exists(big.part()));
    EXPECT_TRUE(fs::exists(open_one.part()));
}

// A cancelled pool leaves nothing behind, and the texts it dropped do not pass as complete.
TEST(UnpackPool, CancelledTextsAreNotCompleteAndLeaveNoFiles) {
    kev::testing::TempDir dir{"kev-unpack"};
    const std::string text = text_of(noise(6000000, 3));
    {
        UnpackPool pool(1, 64 * UnpackPool::BLOCK);
        std::vector<std::unique_ptr<ResultEntryWriter>> writers;
        for (int i = 0; i < 4; ++i) {
            writers.push_back(std::make_unique<ResultEntryWriter>(
                pool, dir.path() / std::to_string(i), 64u << 20));
            writers.back()->append(text.data(), text.size());
            writers.back()->close();
        }
        pool.cancel();
        // A text finished before the cancel is whole; any other is not complete.
        for (const auto& w : writers) {
            if (!w->outcome()) {
                EXPECT_TRUE(read_bytes(w->part()) == noise(6000000, 3));
            }
        }
    }
    EXPECT_TRUE(files_in(dir.path()).empty());
}

struct Unpacked {
    std::optional<std::string> outcome;
    std::string bytes;  // of the temporary file, when it is complete
};

// One text through a pool whose share for whole unpacking is `share`, in uneven pieces.
Unpacked unpack_text(const fs::path& folder, const std::string& text, std::size_t limit,
                     std::size_t share) {
    fs::create_directories(folder);
    UnpackPool pool(2, 4 * UnpackPool::BLOCK, share);
    ResultEntryWriter w(pool, folder / "t", limit);
    for (std::size_t at = 0; at < text.size(); at += 333331)
        w.append(text.data() + at, std::min<std::size_t>(333331, text.size() - at));
    w.close();
    pool.wait_idle();
    Unpacked u{w.outcome(), {}};
    if (!u.outcome)
        u.bytes = read_bytes(w.part());
    return u;
}

std::string le32(std::uint32_t v) {
    std::string out(4, '\0');
    for (int k = 0; k < 4; ++k)
        out[std::size_t(k)] = static_cast<char>(v >> (8 * k));
    return out;
}

// The gzip data of `content` with its trailer's size field set to `size`.
std::string with_size_field(const std::string& content, std::uint32_t size) {
    std::string packed = *gzip::compress(content);
    return packed.replace(packed.size() - 4, 4, le32(size));
}

// The deflate data of a member, given a header with a header checksum (right or wrong).
std::string with_header_crc(const std::string& content, bool right) {
    const std::string packed = *gzip::compress(content);
    std::string header = packed.substr(0, 10);
    header[3] = 0x02;  // FHCRC
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size())));
    return header + le32(right ? crc : crc ^ 1).substr(0, 2) + packed.substr(10);
}

// A member whose header has the flags `flags`, followed by `fields` (a file name, say).
std::string with_header_flags(const std::string& content, char flags, const std::string& fields) {
    std::string packed = *gzip::compress(content);
    packed[3] = flags;
    return packed.insert(10, fields);
}

// Data that is unpacked whole and data inflated as it arrives give the same file or the same
// refusal, whatever the gzip data's fault; the share only decides the way.
TEST(UnpackPool, WholeAndStreamingUnpackingAgree) {
    kev::testing::TempDir dir{"kev-unpack"};
    const std::string small = noise(200000, 1) + std::string(300000, 'x');
    const std::string packed = *gzip::compress(small);
    std::string bad_crc = packed;
    bad_crc[bad_crc.size() - 6] ^= 0x40;
    std::string bad_deflate = *gzip::compress(noise(1500000, 2));
    bad_deflate[10] = 0x07;  // a final block of the reserved type
    std::string gzip_then_base64 = base64::encode(bad_deflate);
    gzip_then_base64[1200000] = '!';  // in a later block than the gzip fault
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        std::optional<std::string> content;  // or
        const char* why = nullptr;           // part of the refusal
    };
    const Case cases[] = {
        {"plain", base64::encode(packed), 64u << 20, small},
        {"empty file", text_of(""), 64u << 20, std::string()},
        {"exactly at the limit", text_of(std::string(4096, 'q')), 4096, std::string(4096, 'q')},
        {"one past the limit", text_of(std::string(4097, 'q')), 4096, {}, "больше"},
        {"header checksum", base64::encode(with_header_crc(small, true)), 64u << 20, small},
        {"bad header checksum",
         base64::encode(with_header_crc(small, false)),
         64u << 20,
         {},
         "не в gzip"},
        {"file name in the header",
         base64::encode(with_header_flags(small, 0x08, std::string("a.sla\0", 6))), 64u << 20,
         small},
        {"reserved header flag",
         base64::encode(with_header_flags(small, 0x20, "")),
         64u << 20,
         {},
         "не в gzip"},
        {"bad crc", base64::encode(bad_crc), 64u << 20, {}, "не в gzip"},
        {"size field too large",
         base64::encode(with_size_field(small, 500001)),
         64u << 20,
         {},
         "не в gzip"},
        {"size field too small",
         base64::encode(with_size_field(small, 499999)),
         64u << 20,
         {},
         "не в gzip"},
        {"size field past the limit",
         base64::encode(with_size_field(small, 0xFFFFFFFF)),
         64u << 20,
         {},
         "не в gzip"},
        // As a file of more than 4 GiB says: the limit is what refuses it.
        {"size field wrapped",
         base64::encode(with_size_field(std::string(3 << 20, 'z'), 1000)),
         std::size_t(2) << 20,
         {},
         "больше 2 МиБ"},
        {"two members", base64::encode(packed + *gzip::compress("b")), 64u << 20, {}, "не в gzip"},
        {"bytes after the member", base64::encode(packed + "x"), 64u << 20, {}, "не в gzip"},
        // The last four bytes still give the member's size.
        {"trailer again after the member",
         base64::encode(packed + packed.substr(packed.size() - 8)),
         64u << 20,
         {},
         "не в gzip"},
        {"cut in the trailer",
         base64::encode(packed.substr(0, packed.size() - 3)),
         64u << 20,
         {},
         "не в gzip"},
        {"only a header", base64::encode(packed.substr(0, 10)), 64u << 20, {}, "не в gzip"},
        {"no data", "", 64u << 20, {}, "не в gzip"},
        {"gzip fault before a base64 fault", gzip_then_base64, 64u << 20, {}, "не в gzip"},
        {"unfinished base64 group", base64::encode(packed) + "QQ", 64u << 20, {}, "не в base64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Unpacked whole =
            unpack_text(dir.path() / "whole", c.text, c.limit, UnpackPool::WHOLE_SHARE);
        const Unpacked streamed = unpack_text(dir.path() / "streamed", c.text, c.limit, 0);
        EXPECT_EQ(whole.outcome, streamed.outcome);
        EXPECT_TRUE(whole.bytes == streamed.bytes);
        if (c.content) {
            EXPECT_FALSE(whole.outcome) << *whole.outcome;
            EXPECT_TRUE(whole.bytes == *c.content);
        } else {
            ASSERT_TRUE(whole.outcome);
            EXPECT_NE(whole.outcome->find(c.why), std::string::npos) << *whole.outcome;
        }
    }
}

// A text whose gzip data outgrows the share (or the most collected for one text) part way is
// inflated from where it stands, with nothing lost or doubled; a file many times the share, or
// larger than the most unpacked whole, comes out whole too.
TEST(UnpackPool, TextsPastTheShareAreInflatedAsTheyArrive) {
    kev::testing::TempDir dir{"kev-unpack"};
    struct Case {
        const char* name;
        std::string content;
        std::size_t share;
    };
    const Case cases[] = {
        {"gzip data past the share", noise(3000000, 4), std::size_t(2) << 20},
        {"file past the share", std::string(8 << 20, 'z'), std::size_t(1) << 20},
        {"gzip data past the most for one text", noise(5 << 20, 5), UnpackPool::WHOLE_SHARE},
        {"file past the most unpacked whole", std::string(20 << 20, 'z'), UnpackPool::WHOLE_SHARE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Unpacked u = unpack_text(dir.path(), text_of(c.content), 64u << 20, c.share);
        ASSERT_FALSE(u.outcome) << *u.outcome;
        EXPECT_TRUE(u.bytes == c.content);
    }
}

}  // namespace
}  // namespace kev::ops::layouts::test
