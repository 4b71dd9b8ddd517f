/*
 * Checks the building blocks of a file copy: joining a server's path to a base folder, matching
 * and listing source patterns, choosing the target's extension, copying the bytes and keeping
 * writes inside a folder. The pure functions are driven by tables of input and expected result,
 * and the matcher is also compared with a plain recursive model on random input. The rest work on
 * real files in a TempDir made by the test itself, often counting directory entries at the end to
 * show that no temporary file was left. SourceListing is the one piece with state between calls:
 * it has to be told of writes and removals, or it goes on answering from its first reading.
 */
#include "ops/files/copy_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "files_test_support.h"
#include "ops/files/local_files.h"
#include "ops/files/source_listing.h"
#include "util/file_io.h"

namespace kev::ops::files {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::TempDir;
using test::write_bytes;

TEST(JoinServerPath, StaysInsideBaseOrIsRefused) {
    const fs::path base = "/orders/5";
    struct Case {
        std::string rel;
        std::optional<fs::path> want;
    };
    // Both slashes separate, leading ones are dropped and ".." is resolved in the text before the
    // base is prefixed. What counts is whether the path climbs above its start: "album/x/../cr3"
    // goes no higher than album and is kept, while "a/../../b" goes one down and two up and is
    // refused. A colon anywhere or a NUL byte is refused as well; the NUL case passes its length
    // of 13, since a plain literal would end at the zero.
    const std::vector<Case> cases = {
        {"album\\cr3\\a.jpg", base / "album/cr3/a.jpg"},
        {"album/cr3//./a.jpg", base / "album/cr3/a.jpg"},
        {"album/x/../cr3/a.jpg", base / "album/cr3/a.jpg"},
        {"/etc/passwd", base / "etc/passwd"},
        {"\\\\server\\share\\x", base / "server/share/x"},
        {"", base},
        {"album/..", base},
        {"...", base / "..."},
        {"../other/a.jpg", std::nullopt},
        {"a/../../b", std::nullopt},
        {"..\\..\\etc", std::nullopt},
        {"C:/x/a.jpg", std::nullopt},
        {"c:a.jpg", std::nullopt},
        {"album/x:y", std::nullopt},
        {std::string("album/a\0b.jpg", 13), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(join_server_path(base, c.rel), c.want) << c.rel;
    }
}

TEST(GlobMatch, Table) {
    struct Case {
        const char* pattern;
        const char* name;
        bool want;
    };
    // The pattern must cover the whole name, ignoring letter case beyond ASCII too. "IMG_0001.*"
    // rejects "IMG_00011.CR3" because the dot has to meet the second 1. "?" takes one character
    // rather than one byte, so it covers the two-byte "Ф". A letter whose lower case is two
    // characters is left unfolded and equals just itself.
    const Case cases[] = {
        {"IMG_0001.*", "IMG_0001.CR3", true},
        {"IMG_0001.*", "img_0001.cr3", true},
        {"IMG_0001.*", "IMG_00011.CR3", false},
        {"*", "sub", true},
        {"*", "", true},
        {"", "", true},
        {"?", "", false},
        {"IMG_000?.CR3", "IMG_0007.CR3", true},
        {"IMG_000?.CR3", "IMG_00007.CR3", false},
        {"a*", "ba", false},
        {"*a", "ab", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbYcZ", false},
        {"ФОТО_*.jpg", "фото_12.JPG", true},
        {"?ото.jpg", "Фото.jpg", true},
        {"\xE1\xBA\x9E*",
         "\xC3\x9F"
         "a",
         true},                    // capital sharp s lower-cases to sharp s
        {"\xC4\xB0", "i", false},  // İ lower-cases to two characters
        {"\xC4\xB0", "\xC4\xB0", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(glob_match(c.pattern, c.name), c.want) << c.pattern << " ~ " << c.name;
    }
}

// The recursive definition the iterative matcher must agree with (ASCII only here).
bool recursive_match(const std::string& p, std::size_t i, const std::string& n, std::size_t j) {
    // A used-up pattern matches only a used-up name; leftover characters mean failure.
    if (i == p.size()) {
        return j == n.size();
    }
    if (p[i] == '*') {
        // The star tries every length, from nothing up to the whole rest. The bound is <= so that
        // k can reach n.size(), which lets a trailing star match an empty remainder.
        for (std::size_t k = j; k <= n.size(); ++k) {
            if (recursive_match(p, i + 1, n, k)) {
                return true;
            }
        }
        return false;
    }
    // This has to come after the star, which may still match an empty rest, and before n[j] is
    // read below.
    if (j == n.size()) {
        return false;
    }
    if (p[i] == '?' || std::tolower(p[i]) == std::tolower(n[j])) {
        return recursive_match(p, i + 1, n, j + 1);
    }
    return false;
}

TEST(GlobMatch, AgreesWithRecursiveDefinition) {
    // A fixed seed repeats the same 20000 pairs on every run, so a failure can be reproduced.
    std::mt19937 rng(12345);
    const std::string pattern_chars = "aAb*?";
    const std::string name_chars = "aAb";
    for (int round = 0; round < 20000; ++round) {
        std::string p;
        std::string n;
        // Patterns get 0 to 7 characters and names 0 to 8, so empty strings occur on both sides.
        // The tiny alphabet makes real matches frequent, and the capital A exercises case folding.
        for (int k = static_cast<int>(rng() % 8); k > 0; --k) {
            p.push_back(pattern_chars[rng() % pattern_chars.size()]);
        }
        for (int k = static_cast<int>(rng() % 9); k > 0; --k) {
            n.push_back(name_chars[rng() % name_chars.size()]);
        }
        ASSERT_EQ(glob_match(p, n), recursive_match(p, 0, n, 0)) << p << " ~ " << n;
    }
}

TEST(GlobMatch, PathologicalPatternEndsQuickly) {
    // Forty "*a" followed by "*b", against 4000 letters a: each star has thousands of places to
    // stop, and no choice helps because the name has no b. Adding one b at the end makes the same
    // pattern match.
    std::string pattern;
    for (int i = 0; i < 40; ++i) {
        pattern += "*a";
    }
    pattern += "*b";
    const std::string name(4000, 'a');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(glob_match(pattern, name));
    EXPECT_TRUE(glob_match(pattern, name + "b"));
    // The recursive form would need astronomically many steps; generous bound for slow CI.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(CopyTargetPath, TakesTheSourcesExtension) {
    struct Case {
        const char* source;
        const char* dst;
        const char* want;
    };
    // The source's extension replaces the target's last one, with its letter case kept. The target
    // stays as it is when the source has none to give: no dot, a leading dot alone (".hidden"),
    // nothing after the dot, or a byte that is not UTF-8. A target without an extension gains one.
    const Case cases[] = {
        {"cr3/IMG_1.CR3", "album/cr3/Teacher01.jpg", "album/cr3/Teacher01.CR3"},
        {"cr3/IMG_1", "album/cr3/Teacher01.jpg", "album/cr3/Teacher01.jpg"},
        {"cr3/.hidden", "album/cr3/Teacher01.jpg", "album/cr3/Teacher01.jpg"},
        {"cr3/IMG_1.", "album/cr3/Teacher01.jpg", "album/cr3/Teacher01.jpg"},
        {"cr3/IMG_1.\xff", "album/cr3/Teacher01.jpg", "album/cr3/Teacher01.jpg"},
        {"cr3/IMG_1.CR3", "album/cr3/Teacher01", "album/cr3/Teacher01.CR3"},
        // Only the last extension goes: teachers whose names differ after the first dot
        // keep apart.
        {"cr3/IMG_1.CR3", "album/cr3/Петрова А.В.jpg", "album/cr3/Петрова А.В.CR3"},
        {"cr3/IMG_2.CR3", "album/cr3/Петрова А.С.jpg", "album/cr3/Петрова А.С.CR3"},
        {"a.JPG", "Фамилия Имя.jpg", "Фамилия Имя.JPG"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(copy_target_path(c.source, c.dst), fs::path(c.want)) << c.source;
    }
}

TEST(ExpandSourceGlob, ListsMatchesSortedAndLiteralPaths) {
    TempDir dir;
    const fs::path cr3 = dir.path() / "cr3";
    for (const char* name : {"IMG_0001.JPG", "IMG_0001.CR3", "IMG_00011.CR3", "img_0001.xmp"}) {
        write_bytes(cr3 / name, "x");
    }
    fs::create_directories(cr3 / "sub");
    write_bytes(cr3 / ".kev-0123456789abcdef.tmp", "a copy cut short");  // never a source

    // The order is by bytes: "CR3" before "JPG", and capital "IMG" before small "img".
    // IMG_00011.CR3 is left out because its sixth digit stands where the pattern has a dot.
    EXPECT_EQ(
        expand_source_glob(cr3 / "IMG_0001.*"),
        (std::vector<fs::path>{cr3 / "IMG_0001.CR3", cr3 / "IMG_0001.JPG", cr3 / "img_0001.xmp"}));
    // Four photos and side files plus the folder "sub" make five; the .kev- temporary is not
    // counted.
    EXPECT_EQ(expand_source_glob(cr3 / "*").size(), 5u);  // the sub-folder too
    EXPECT_EQ(expand_source_glob(cr3 / "IMG_0001.CR3"),
              (std::vector<fs::path>{cr3 / "IMG_0001.CR3"}));
    // A path without a star is looked up as it stands, and a missing file or folder gives an empty
    // list rather than an error.
    EXPECT_TRUE(expand_source_glob(cr3 / "IMG_0002.CR3").empty());
    EXPECT_TRUE(expand_source_glob(cr3 / "IMG_000?.CR3").empty());  // "?" alone is literal
    EXPECT_TRUE(expand_source_glob(dir.path() / "missing" / "*").empty());
}

// One run reads a folder once: what it writes or moves afterwards is kept in step, and the
// matches come in name-byte order as a fresh listing gives them.
TEST(SourceListing, KeepsInStepWithTheRunsOwnWrites) {
    TempDir dir;
    const fs::path jpg = dir.path() / "jpg";
    for (const char* name : {"IMG_2.jpg", "Ёлка.jpg", "IMG_10.jpg"})
        write_bytes(jpg / name, "x");
    SourceListing listing;
    // Byte order, not number order: IMG_10 comes before IMG_2 because '1' sorts before '2'.
    EXPECT_EQ(listing.expand(jpg / "img_*"),
              (std::vector<fs::path>{jpg / "IMG_10.jpg", jpg / "IMG_2.jpg"}));
    write_bytes(jpg / "IMG_1.jpg", "x");
    write_bytes(jpg / "img_3.JPG", "x");
    EXPECT_EQ(listing.expand(jpg / "img_*").size(), 2u);  // the first reading stands
    // Written names are added and the removed one is dropped without reading the folder again, so
    // the next expand returns IMG_1, IMG_10 and img_3.
    listing.note_written(jpg / "IMG_1.jpg");
    listing.note_written(jpg / "img_3.JPG");
    listing.note_removed(jpg / "IMG_2.jpg");
    // "IMG_1.jpg" precedes "IMG_10.jpg" because '.' sorts before '0'; the small-letter name
    // follows both. An added name must therefore be put in its place, not at the end.
    const std::vector<fs::path> now = {jpg / "IMG_1.jpg", jpg / "IMG_10.jpg", jpg / "img_3.JPG"};
    EXPECT_EQ(listing.expand(jpg / "img_*"), now);
    EXPECT_EQ(listing.expand(jpg / "*"),
              (std::vector<fs::path>{jpg / "IMG_1.jpg", jpg / "IMG_10.jpg", jpg / "img_3.JPG",
                                     jpg / "Ёлка.jpg"}));
    EXPECT_EQ(listing.expand(jpg / "ёЛКА.*"), (std::vector<fs::path>{jpg / "Ёлка.jpg"}));
    // Next to a star, "?" is a wildcard, unlike in a path that has "?" alone.
    EXPECT_EQ(listing.expand(jpg / "?MG_1*"),
              (std::vector<fs::path>{jpg / "IMG_1.jpg", jpg / "IMG_10.jpg"}));
}

TEST(CopyFileKeepMtime, ReplacesTargetAndCarriesTheTime) {
    TempDir dir;
    const fs::path src = dir.path() / "src.CR3";
    const fs::path dst = dir.path() / "dst.CR3";
    write_bytes(src, "new raw bytes");
    write_bytes(dst, "old");
    // A time thirty days back cannot be confused with the moment of copying, so equality below
    // shows that it was carried over.
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    fs::last_write_time(src, when);
    // The access time is set to a recognisable old value, while UTIME_OMIT leaves the modification
    // time set just above untouched.
    const struct timespec old_access[2] = {{1'000'000'000, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), old_access, 0), 0);

    ASSERT_TRUE(copy_file_keep_mtime(src, dst).ok());
    struct stat copied {};  // before any read of the copy can move its access time
    ASSERT_EQ(::stat(dst.c_str(), &copied), 0);
    EXPECT_NE(copied.st_atim.tv_sec, 1'000'000'000);  // only the last-write time travels
    EXPECT_EQ(read_bytes(dst), "new raw bytes");
    EXPECT_EQ(fs::last_write_time(dst), when);
    // Two entries, source and target: the copy left no temporary behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);

    // A failed copy must leave the existing target as it was, which is read back below.
    auto missing = copy_file_keep_mtime(dir.path() / "nope", dst);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().full(), "файл или папка не существует");
    EXPECT_EQ(read_bytes(dst), "new raw bytes");
    // A folder is not accepted as the source.
    EXPECT_FALSE(copy_file_keep_mtime(dir.path(), dir.path() / "folder-copy").ok());
}

TEST(CopyFileKeepMtime, ReplacesALinkInsteadOfWritingThroughIt) {
    TempDir dir;
    const fs::path outside = dir.path() / "outside.txt";
    write_bytes(outside, "keep me");
    write_bytes(dir.path() / "src.jpg", "photo");
    fs::create_symlink(outside, dir.path() / "dst.jpg");
    ASSERT_TRUE(copy_file_keep_mtime(dir.path() / "src.jpg", dir.path() / "dst.jpg").ok());
    // Opening dst.jpg for writing would follow the link and overwrite this file. The copy has to
    // take the place of the link itself.
    EXPECT_EQ(read_bytes(outside), "keep me");
    EXPECT_FALSE(fs::is_symlink(dir.path() / "dst.jpg"));
    EXPECT_EQ(read_bytes(dir.path() / "dst.jpg"), "photo");
}

// The temporary name once added 22 bytes to the target's, so names of 234 bytes and more
// could not be written at all.
TEST(CopyFileKeepMtime, NamesOfTheLongestLengthAreWritten) {
    TempDir dir;
    const fs::path src = dir.path() / "src.jpg";
    write_bytes(src, "photo");
    // 255 bytes is the usual limit for one name on Linux. Four of them are taken by ".jpg", hence
    // length - 4 letters.
    for (std::size_t length : {200u, 234u, 255u}) {
        const fs::path target = dir.path() / (std::string(length - 4, 'n') + ".jpg");
        ASSERT_TRUE(copy_file_keep_mtime(src, target).ok()) << length;
        EXPECT_EQ(read_bytes(target), "photo") << length;
        // The target is removed in each round, so the final count of one leaves room for the
        // source and nothing else.
        fs::remove(target);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WriteTargetInside, FollowsLinksAndRefusesTheWayOut) {
    TempDir dir;
    const fs::path order = dir.path() / "order";
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(order / "album");
    fs::create_directories(elsewhere);
    // "out" leads to a folder beside the order and "in" leads back into it, so the two differ only
    // in where they end, not in how they look.
    fs::create_directory_symlink(elsewhere, order / "out");
    fs::create_directory_symlink(order / "album", order / "in");

    // The target's folders need not exist yet for the check to pass.
    EXPECT_TRUE(write_target_inside(order, order / "album/x/y.jpg").ok());
    auto inside = write_target_inside(order, order / "in/a.jpg");
    ASSERT_TRUE(inside.ok());
    // The returned path has the links resolved: in/a.jpg becomes album/a.jpg. weakly_canonical is
    // used for the expectation because a.jpg does not exist, which canonical would report as an
    // error.
    EXPECT_EQ(*inside, fs::weakly_canonical(order / "album/a.jpg"));
    EXPECT_FALSE(write_target_inside(order, order / "out/a.jpg").ok());
    EXPECT_FALSE(write_target_inside(order, order / "out").ok());

    // The refusal is judged by its effect: no folder may appear on the far side of the link.
    create_dirs_inside(order, order / "out/new");
    EXPECT_FALSE(fs::exists(elsewhere / "new"));
}

TEST(WriteWithTmpSuffix, KeepsTheOldFileWhenTheWriteFails) {
    TempDir dir;
    const fs::path target = dir.path() / "mount.json";
    write_bytes(target, "old");
    ASSERT_TRUE(fileio::write_with_tmp_suffix(target, "new").ok());
    EXPECT_EQ(read_bytes(target), "new");
    // A folder in the way of the rename: the old content stays and no temporary is left.
    fs::create_directories(dir.path() / "busy");
    write_bytes(dir.path() / "busy" / "x", "");
    EXPECT_FALSE(fileio::write_with_tmp_suffix(dir.path() / "busy", "data").ok());
    // The temporary is the target's name with ".tmp" added, so this is where a leftover would lie.
    EXPECT_FALSE(fs::exists(dir.path() / "busy.tmp"));
}

}  // namespace
}  // namespace kev::ops::files
