/*
 * Exercises the file, text and clock helpers. The file tests work on real folders: each gets a
 * fresh temporary one, puts files, links or a FIFO in it, calls the helper, then checks both the
 * returned result and what is left on disk. The text tests compare against literal strings, except
 * for the common letters, whose lower case is checked against ICU's answer. The clock test changes
 * the time zone of the whole process and leaves it so.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/file_io.h"
#include "util/real_folder.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace {

// Fixture behind the three aliases below, which give the same class separate suite names. TearDown
// runs before the members are destroyed, so the folder's mode is restored before the destructor of
// temp removes the tree.
class TempDir : public ::testing::Test {
  protected:
    // A test may leave the folder read-only; its removal needs it writable again.
    void TearDown() override { chmod(dir.c_str(), 0700); }
    // Directory iteration has no set order, so the names are sorted to compare with a literal
    // list. Hidden entries are listed too, which is how a leftover temporary file would show.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Must stay declared before dir, which is initialised from it.
    kev::testing::TempDir temp{"kev-util"};
    fs::path dir = temp.path();
};

using AtomicWrite = TempDir;
using FolderHandleTest = TempDir;
using MakeDirsBelow = TempDir;

// Folders are made below a base that is there, never the base or what is above it: a base
// renamed meanwhile is not made again at its old path.
TEST_F(MakeDirsBelow, MakesOnlyBelowABaseThatIsThere) {
    using kev::fileio::make_dirs_below;
    fs::create_directories(dir / "order");
    // The result is an error that tests false on success, so EXPECT_FALSE here means the folders
    // were made.
    EXPECT_FALSE(make_dirs_below(dir / "order", dir / "order/album/cr3"));
    EXPECT_TRUE(fs::is_directory(dir / "order/album/cr3"));
    // A base written with a trailing slash still counts as the same base, and a target equal to
    // the base succeeds with nothing to make.
    EXPECT_FALSE(make_dirs_below(dir / "order/", dir / "order/album/jpg"));
    EXPECT_FALSE(make_dirs_below(dir / "order", dir / "order"));

    fs::rename(dir / "order", dir / "renamed");
    // With the base gone the call must fail with ENOENT and must not bring the old path back; the
    // second call has even the parent of the base missing.
    EXPECT_EQ(make_dirs_below(dir / "order", dir / "order/album/cr3").value(), ENOENT);
    EXPECT_EQ(make_dirs_below(dir / "gone/order", dir / "gone/order/album").value(), ENOENT);
    EXPECT_FALSE(fs::exists(dir / "order"));
    EXPECT_FALSE(fs::exists(dir / "gone"));

    std::ofstream(dir / "renamed/album/file") << "x";
    // A regular file in the middle of the path gives ENOTDIR. A target that does not lie below the
    // base gives EINVAL, and nothing is made for it.
    EXPECT_EQ(make_dirs_below(dir / "renamed", dir / "renamed/album/file/sub").value(), ENOTDIR);
    EXPECT_EQ(make_dirs_below(dir / "renamed", dir / "other").value(), EINVAL);
    EXPECT_FALSE(fs::exists(dir / "other"));
}

// Asked below an open folder, a path exists as std::filesystem::exists says of the whole path.
TEST_F(FolderHandleTest, AnswersAsExistsDoes) {
    fs::create_directories(dir / "Учитель" / "sub");
    std::ofstream(dir / "Учитель" / "1.webp") << "x";
    fs::create_symlink(dir / "Учитель" / "1.webp", dir / "Учитель" / "link.webp");
    // The link itself is there but its target is not. An exists check follows links, so the
    // expected answer is false.
    fs::create_symlink(dir / "missing", dir / "Учитель" / "dangling.webp");
    auto handle = kev::fileio::FolderHandle::open(dir);
    ASSERT_TRUE(handle);
    for (const char* rel : {"Учитель/1.webp", "Учитель/link.webp", "Учитель/dangling.webp",
                            "Учитель/2.webp", "Учитель/sub", "Учитель", "Нет/1.webp"}) {
        // The overload taking an error code keeps fs::exists from throwing; only its answer is
        // compared.
        std::error_code ec;
        EXPECT_EQ(handle->exists(rel), fs::exists(dir / rel, ec)) << rel;
    }
    EXPECT_FALSE(kev::fileio::FolderHandle::open(dir / "missing"));
    EXPECT_FALSE(kev::fileio::FolderHandle::open(dir / "Учитель" / "1.webp"));
    // The open folder passes to the new handle, which must go on answering; the old one is not
    // used again.
    auto moved = std::move(*handle);
    EXPECT_TRUE(moved.exists("Учитель/1.webp"));
}

TEST_F(AtomicWrite, ReplacesWholeFileAndLeavesNoTemporary) {
    const auto p = dir / "album.info";
    // The long text goes first: if the second write only overwrote the start of the file, 99,995
    // old bytes would remain after "short".
    ASSERT_TRUE(kev::fileio::write_file_atomic(p, std::string(100000, 'a')).ok());
    ASSERT_TRUE(kev::fileio::write_file_atomic(p, "short").ok());
    EXPECT_EQ(kev::fileio::read_file(p).value_or(""), "short");
    EXPECT_EQ(names(), std::vector<std::string>{"album.info"});
}

TEST_F(AtomicWrite, KeepsPermissionsOfReplacedFile) {
    const auto p = dir / "secret";
    ASSERT_TRUE(kev::fileio::write_file_atomic(p, "1").ok());
    chmod(p.c_str(), 0600);
    ASSERT_TRUE(kev::fileio::write_file_atomic(p, "2").ok());
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicWrite, FailureKeepsOldContent) {
    const auto p = dir / "setup.dat";
    ASSERT_TRUE(kev::fileio::write_file_atomic(p, "old").ok());
    // Root is not held back by the folder's mode, so the write would succeed and this part would
    // fail when run as root.
    if (geteuid() != 0) {
        chmod(dir.c_str(), 0500);  // no new names can be made in the folder
        EXPECT_FALSE(kev::fileio::write_file_atomic(p, "new").ok());
        chmod(dir.c_str(), 0700);
        EXPECT_EQ(kev::fileio::read_file(p).value_or(""), "old");
        EXPECT_EQ(names(), std::vector<std::string>{"setup.dat"});
    }
    // Missing parent folders are an error here and are not created on the way. Reading a missing
    // file or a folder must fail as well, not give empty text.
    EXPECT_FALSE(kev::fileio::write_file_atomic(dir / "no" / "such" / "x", "y").ok());
    EXPECT_FALSE(kev::fileio::read_file(dir / "missing").ok());
    EXPECT_FALSE(kev::fileio::read_file(dir).ok());
}

// The temporary name once added 22 bytes to the target's, so names of 234 bytes and more
// could not be written at all.
TEST_F(AtomicWrite, NamesOfTheLongestLengthAreWritten) {
    // 255 bytes is the usual limit for one name. With 22 bytes added, 233 still fitted exactly,
    // while 234 came to 256. Each length is written twice, once to create the file and once to
    // replace it.
    for (std::size_t length : {200u, 234u, 255u}) {
        const auto p = dir / std::string(length, 'n');
        ASSERT_TRUE(kev::fileio::write_file_atomic(p, "x").ok()) << length;
        ASSERT_TRUE(kev::fileio::write_file_atomic(p, "y").ok()) << length;
        EXPECT_EQ(kev::fileio::read_file(p).value_or(""), "y");
        EXPECT_EQ(names(), std::vector<std::string>{p.filename().string()});
        fs::remove(p);
    }
}

TEST(TemporaryName, OnlyOwnNamesAreRecognised) {
    const std::string fresh = kev::fileio::temporary_name();
    // The bound is the length of ".kev-" (5), sixteen digits and ".tmp" (4). The function takes no
    // target name, so a long target cannot lengthen it.
    EXPECT_LE(fresh.size(), 25u);
    EXPECT_NE(kev::fileio::temporary_name(), fresh);
    struct Case {
        std::string name;
        bool ours;
    };
    // An own name has a leading dot, some text, sixteen lower-case hex digits and ".tmp". The
    // refused rows each break one part: upper-case digits, fifteen digits, no dot, no text before
    // the digits, no digits at all, or a stray letter after them.
    const Case cases[] = {
        {fresh, true},
        {".IMG_0001.webp.0123456789abcdef.tmp", true},
        {".kev-0123456789abcdef.tmp", true},
        {".kev-0123456789ABCDEF.tmp", false},
        {".kev-0123456789abcde.tmp", false},
        {"kev-0123456789abcdef.tmp", false},
        {".0123456789abcdef.tmp", false},
        {"IMG_0001.webp", false},
        {".IMG_0001.webp.tmp", false},
        {".x.0123456789abcdefg.tmp", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kev::fileio::is_temporary_name(c.name), c.ours) << c.name;
}

// A FIFO named like a data file would block its reader forever; only regular files are read.
TEST_F(AtomicWrite, ReadingOpensOnlyRegularFiles) {
    // Nothing opens the FIFO for writing, so a plain blocking open for reading would hang the
    // test.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_TRUE(kev::fileio::write_file_atomic(dir / "plain", "text").ok());
    fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
    struct Case {
        const char* name;
        std::optional<std::string> content;
    };
    const Case cases[] = {{"plain", "text"},
                          {"fifo", std::nullopt},
                          {"link-to-fifo", std::nullopt},
                          {".", std::nullopt}};
    for (const auto& c : cases) {
        const auto got = kev::fileio::read_file(dir / c.name);
        ASSERT_EQ(got.ok(), c.content.has_value()) << c.name;
        if (got.ok()) {
            EXPECT_EQ(*got, *c.content);
        } else if (c.name[0] != '.') {
            // The name "." is left out of this check, so for a folder only the failure itself is
            // pinned, not its wording.
            EXPECT_EQ(got.error().top(), "это не обычный файл") << c.name;
        }
    }
}

// Encodes one or two bytes only, so it is valid below U+0800. U+0410 gives 0xC0 | 0x10 = 0xD0,
// then 0x80 | 0x10 = 0x90.
std::string utf8_of(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// ASCII and the basic Cyrillic letters lower without ICU; each must come out as ICU's own
// lower-casing of it says, alone and inside longer text, and anything else still goes to ICU.
TEST(Text, LowerCaseOfTheCommonLettersIsIcusOwn) {
    std::string all, expected;
    for (char32_t c = 1; c < 0x460; ++c) {
        // After U+007F the loop jumps to U+0400 and runs on to U+045F, skipping the letters
        // between. It starts at 1, which leaves NUL out.
        if (c == 0x80)
            c = 0x400;
        const std::string one = utf8_of(c);
        const std::vector<std::u32string> icu = kev::text::lower_characters(one);
        // One character in must give one entry out; that entry is a string because a lower case
        // may take several code points.
        ASSERT_EQ(icu.size(), 1u);
        std::string lowered;
        for (char32_t l : icu[0])
            lowered += utf8_of(l);
        EXPECT_EQ(kev::text::to_lower(one), lowered) << std::hex << static_cast<unsigned>(c);
        all += one;
        expected += lowered;
    }
    EXPECT_EQ(kev::text::to_lower(all), expected);
    // The lone "A" is a literal of its own because the \x80 escape would otherwise take it in as a
    // further hex digit. The last row lowers one letter to two code points.
    const std::vector<std::pair<std::string, std::string>> others{
        {"ОДОΣ ΟΔΟΣ", "одоς οδος"},  // Greek: the final sigma by its context
        {"Ѣ Ять", "ѣ ять"},          // past U+045F
        {"Иван\xD0", "иван\uFFFD"},  // a sequence cut short
        {"\xC0\x80"
         "A",
         "\uFFFD\uFFFDa"},
        {"İ", "i\u0307"},
    };
    for (const auto& [text, lower] : others)
        EXPECT_EQ(kev::text::to_lower(text), lower) << text;
}

// Well-formed text comes back byte for byte; ill-formed bytes become U+FFFD.
TEST(Text, LossyUtf8KeepsWellFormedTextAndReplacesTheRest) {
    for (const char* ok :
         {"", "plain.jpg", "Иванова Ёлка_2.JPG", "\xF0\x9F\x93\xB7 фото", "\xEF\xBF\xBE", "a\0b"}) {
        // strlen would stop at the NUL inside "a\0b", the only entry that starts with 'a', so its
        // length is given as 3.
        const std::string text(ok, ok[0] == 'a' ? 3 : std::strlen(ok));
        EXPECT_EQ(kev::text::utf8_lossy(text), text);
    }
    // In these rows each ill-formed byte gets a U+FFFD of its own: the three-byte surrogate
    // becomes three, not one.
    const std::vector<std::pair<std::string, std::string>> bad{
        {"фото\xD0", "фото\uFFFD"},
        {"\xED\xA0\x80.jpg", "\uFFFD\uFFFD\uFFFD.jpg"},    // a surrogate
        {"\xC0\xAF", "\uFFFD\uFFFD"},                      // an overlong slash
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\xFF", "\uFFFD"},
    };
    for (const auto& [text, lossy] : bad)
        EXPECT_EQ(kev::text::utf8_lossy(text), lossy);
}

TEST(Text, UnicodeLowerAndTrim) {
    EXPECT_EQ(kev::text::to_lower("ИВАНОВА Ёлка School"), "иванова ёлка school");
    // The no-break space U+00A0 and the em space U+2003 are trimmed like ASCII blanks.
    EXPECT_EQ(kev::text::trim(" \t\u00a0Петров\u2003\n"), "Петров");
    EXPECT_EQ(kev::text::trim("   "), "");
    EXPECT_EQ(kev::text::trim(" a b "), "a b");
    EXPECT_EQ(kev::text::ascii_upper("get"), "GET");
    EXPECT_TRUE(kev::text::ascii_equal_ignoring_case("IMG_01.JPG", "img_01.jpg"));
    EXPECT_FALSE(kev::text::ascii_equal_ignoring_case("Фото.jpg", "фото.jpg"));  // ASCII only
    EXPECT_FALSE(kev::text::ascii_equal_ignoring_case("a.jpg", "a.jpeg"));
}

// Ids in file names and replies: only a plain "+" may lead, and a value beyond the type is
// refused rather than wrapped.
TEST(Text, WholeNumbersReadOnlyWhenTheWholeTextIsOne) {
    using kev::text::read_whole_number;
    EXPECT_EQ(read_whole_number<std::uint64_t>("42"), 42u);
    EXPECT_EQ(read_whole_number<std::uint64_t>("+007"), 7u);
    // This is the largest 64-bit value; the same number plus one stands among the refused texts
    // below.
    EXPECT_EQ(read_whole_number<std::uint64_t>("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(read_whole_number<std::uint32_t>("4294967295"), UINT32_MAX);
    for (const char* bad :
         {"", "+", "++1", "-1", "-0", " 1", "1 ", "1.0", "0x10", "1e3", "18446744073709551616"}) {
        EXPECT_EQ(read_whole_number<std::uint64_t>(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(read_whole_number<std::uint32_t>("4294967296"), std::nullopt);
}

TEST(Clock, FormatsLocalTime) {
    setenv("TZ", "UTC", 1);
    // The C library keeps the zone it has read, so tzset is needed for the new TZ to take effect.
    tzset();
    // 86400 seconds are one day and 3661 are 1 h 1 min 1 s, hence the second of January at
    // 01:01:01.
    EXPECT_EQ(kev::clock::format_local(86400 + 3661, "%Y-%m-%d %H:%M:%S"), "1970-01-02 01:01:01");
    EXPECT_EQ(kev::clock::format_local(3661, "%H:%M:%S"), "01:01:01");
    // A clock that returned seconds would stay far below this bound, so the unit is checked too.
    EXPECT_GT(kev::clock::now_ms(), 1'600'000'000'000ull);
}

}  // namespace
