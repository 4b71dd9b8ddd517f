#include "ops/layouts/result_unpack.h"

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

}  // namespace
}  // namespace kev::ops::layouts::test
