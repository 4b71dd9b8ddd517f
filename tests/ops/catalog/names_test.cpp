// Folder-name rules and the check every name from a file or the service passes.
#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

#include "ops/catalog/catalog_names.h"
#include "support/temp_dir.h"

namespace kev::ops::catalog {
namespace {

namespace fs = std::filesystem;

// Forbidden characters are dropped, not replaced, and runs of blanks fold into one: in the first
// row the colon and the slash go, and the two blanks left around the slash become one. The
// no-break, em and ideographic spaces count as blanks, while the control byte 0x01 passes through.
// A name with nothing left becomes "bez_imeni".
TEST(CatalogNames, SanitizeAndNormalize) {
    const std::pair<std::string, std::string> sanitized[] = {
        {"Школа: №5 / корпус 2", "Школа №5 корпус 2"},
        {"  a\tb  ", "a b"},
        {"...", "bez_imeni"},
        {"???", "bez_imeni"},
        {"", "bez_imeni"},
        {"Лицей .", "Лицей"},
        {"Школ №5 . .", "Школ №5"},
        {"a\u00a0\u2003b\u3000", "a b"},
        {"x\"*<>|\\y", "xy"},
        {"ctl\x01", "ctl\x01"},
    };
    for (const auto& [in, out] : sanitized)
        EXPECT_EQ(sanitize_folder_name(in), out) << in;

    EXPECT_EQ(normalize_name(" Фамилия   Имя\tОтчество "), "фамилия имя отчество");
    EXPECT_EQ(normalize_name("ΟΔΟΣ"), "οδος");  // final sigma
    EXPECT_EQ(normalize_name("Ёлка"), "ёлка");
}

TEST(CatalogNames, TitlesWithIds) {
    // The ids are read from the right end, so underscores inside the title survive: "A_B_12_340"
    // gives "A_B", 12 and 340. The title may be empty as long as its underscore is there, which is
    // why "_1_2" parses and "12_340" does not. 18446744073709551616 is 2^64, one more than a
    // 64-bit id can hold.
    EXPECT_EQ(parse_title_with_ids("Школа 5_12_340"), (TitleWithIds{"Школа 5", 12, 340}));
    EXPECT_EQ(parse_title_with_ids("A_B_12_340"), (TitleWithIds{"A_B", 12, 340}));
    EXPECT_EQ(parse_title_with_ids("x_+7_8"), (TitleWithIds{"x", 7, 8}));
    EXPECT_EQ(parse_title_with_ids("_1_2"), (TitleWithIds{"", 1, 2}));
    for (const char* bad :
         {"12_340", "x_7_", "x_-7_8", "x_+_8", "x_7_18446744073709551616", "x_7a_8", "plain"})
        EXPECT_FALSE(parse_title_with_ids(bad)) << bad;
}

TEST(CatalogNames, FindChildDir) {
    kev::testing::TempDir tmp("kev-catalog");
    const fs::path& p = tmp.path();
    // The same two numbers in the other order are a different pair, so this folder must not answer
    // for (12, 340).
    fs::create_directories(p / "Гимназия_340_12");
    fs::create_directories(p / "Любое_имя_12_340");
    fs::create_directories(p / "ШКОЛА  №5");
    std::ofstream(p / "Школа №5_99_99");  // a plain file never matches
    const FolderIds ids = std::pair<std::uint64_t, std::uint64_t>(12, 340);
    EXPECT_EQ(find_child_dir(p, ids, "", false), p / "Любое_имя_12_340");
    EXPECT_EQ(find_child_dir(p, std::pair<std::uint64_t, std::uint64_t>(99, 99), "", false),
              std::nullopt);
    // With the last argument true both sides are normalised: the title becomes "школа №5", and so
    // does the folder with its capitals and double blank. With false the name on disk has to match
    // exactly.
    EXPECT_EQ(find_child_dir(p, std::nullopt, "Школа: №5", true), p / "ШКОЛА  №5");
    EXPECT_EQ(find_child_dir(p, std::nullopt, "Школа: №5", false), std::nullopt);
    EXPECT_EQ(find_child_dir(p, std::nullopt, "ШКОЛА  №5", false), p / "ШКОЛА  №5");
    EXPECT_EQ(find_child_dir(p / "missing", ids, "x", true), std::nullopt);
    // A folder an earlier version made under a catalog file's name is not found again.
    fs::create_directories(p / "catalog.json");
    fs::create_directories(p / "catalog_journal.json_12_341");
    // The bare reserved name is refused even though the folder exists, but with ids appended it is
    // an ordinary name and is found by them.
    EXPECT_EQ(find_child_dir(p, std::nullopt, "catalog.json", true), std::nullopt);
    EXPECT_EQ(find_child_dir(p, std::pair<std::uint64_t, std::uint64_t>(12, 341), "", false),
              p / "catalog_journal.json_12_341");
}

// The index a pull keeps answers as a fresh look at the folder would, also after changes.
TEST(CatalogNames, ChildDirIndexAnswersAsTheFolderDoes) {
    kev::testing::TempDir tmp("kev-catalog");
    const fs::path& p = tmp.path();
    // Several entries compete for one question: a_1_2 and b_1_2 carry the same ids, and two
    // folders normalise to "школа №5". The index has to pick the one find_child_dir picks.
    for (const char* dir : {"Гимназия_340_12", "Любое_имя_12_340", "ШКОЛА  №5", "школа №5",
                            "Школа №5_12_340", "catalog.json", "b_1_2", "a_1_2", "Петров П.П."})
        fs::create_directories(p / dir);
    std::ofstream(p / "Школа №5_99_99");
    ChildDirIndex index(p);
    using Ids = std::pair<std::uint64_t, std::uint64_t>;
    const std::vector<std::tuple<FolderIds, std::string, bool>> asks = {
        {Ids(12, 340), "", false},
        {Ids(12, 340), "Школа: №5", true},
        {Ids(99, 99), "", false},
        {std::nullopt, "Школа: №5", true},
        {std::nullopt, "Школа: №5", false},
        {Ids(1, 2), "b", true},
        {std::nullopt, "catalog.json", true},
        {Ids(7, 7), "новая", true},
        // The folder's own name, as the push sent it, which the sanitised title does not find.
        {std::nullopt, "ШКОЛА  №5", false},
        {std::nullopt, "Петров П.П.", true},
        {std::nullopt, "Петров П.П.", false},
        {Ids(12, 340), "Петров П.П.", false},
        {std::nullopt, "петров п.п.", true},
    };
    const auto agree = [&] {
        // The expected value is a fresh find_child_dir call, so the test does not fix which of two
        // competing folders wins, just that both ways agree.
        for (const auto& [ids, title, by_title] : asks)
            EXPECT_EQ(index.find(ids, title, by_title), find_child_dir(p, ids, title, by_title))
                << title;
    };
    agree();
    fs::rename(p / "ШКОЛА  №5", p / "Новая_7_7");
    index.remove(p / "ШКОЛА  №5");
    index.add(p / "Новая_7_7");
    fs::create_directories(p / "Новая");
    index.add(p / "Новая");
    // With a_1_2 gone, b_1_2 is the one folder left for ids (1, 2), so the index must still know
    // it.
    fs::remove(p / "a_1_2");
    index.remove(p / "a_1_2");
    agree();
    EXPECT_EQ(ChildDirIndex(p / "missing").find(std::nullopt, "x", true), std::nullopt);
}

TEST(CatalogNames, UnsafeNamesNeverReachTheDisk) {
    // The explicit length 3 keeps the NUL inside the string; built from the bare literal it would
    // end at "a" and be a valid name.
    const std::vector<std::string> unsafe = {"",    ".",    "..",   "../etc",
                                             "a/b", "a\\b", "/abs", std::string("a\0b", 3)};
    for (const std::string& bad : unsafe)
        EXPECT_FALSE(safe_component(bad)) << bad;
    // The catalog's own file names, as a file system that folds ASCII case and drops trailing
    // dots and blanks would see them.
    for (const char* own :
         {"catalog.json", "catalog_journal.json", "catalog.json.tmp", "catalog_journal.json.tmp",
          "Catalog.JSON", "CATALOG_JOURNAL.JSON", "catalog.json.", "catalog_journal.json . ",
          "catalog.lock", "Catalog.Lock .", "_отложенные_дубли", "_Отложенные_Дубли. "}) {
        EXPECT_FALSE(safe_component(own)) << own;
        EXPECT_EQ(disk_folder_name(own), "bez_imeni") << own;
    }
    for (const char* near : {"catalog", "catalog.json.bak", "catalog.jsonx", "my catalog.json",
                             "catalog_journal.json.tmp2", "catalog.webp", "отложенные_дубли"})
        EXPECT_EQ(safe_component(near), near) << near;
    EXPECT_EQ(safe_component("Иванова"), "Иванова");
    // Cut to 255 bytes without splitting a two-byte letter.
    std::string cyr;
    for (int i = 0; i < 200; ++i)
        cyr += "ж";
    const auto cut = safe_component(cyr);
    ASSERT_TRUE(cut);
    // 200 letters of two bytes make 400. The limit of 255 is odd, so 127 letters fit, which is 254
    // bytes; with a one-byte "x" in front the same 127 letters fill all 255.
    EXPECT_EQ(cut->size(), 254u);
    EXPECT_EQ(safe_component("x" + cyr)->size(), 255u);
    EXPECT_EQ(disk_folder_name(std::string("a\0b", 3)), "bez_imeni");
    EXPECT_EQ(disk_folder_name("../.."), "bez_imeni");

    // The ".." parts are resolved before comparing, and the root does not count as inside itself,
    // so "/r/a/.." fails. "/rx/a" shows that whole path components are compared, not a text
    // prefix.
    EXPECT_TRUE(lies_inside("/r/a/../b/1.webp", "/r"));
    EXPECT_TRUE(lies_inside("/r/a", "/r/"));
    EXPECT_FALSE(lies_inside("/r/../x/1.webp", "/r"));
    EXPECT_FALSE(lies_inside("/r", "/r"));
    EXPECT_FALSE(lies_inside("/r/a/..", "/r"));
    EXPECT_FALSE(lies_inside("/rx/a", "/r"));
}

TEST(CatalogNames, FileNameText) {
    EXPECT_EQ(file_name_text("/a/Школа"), "Школа");
    EXPECT_EQ(file_name_text("/"), "");
    EXPECT_EQ(file_name_text("/a/.."), "");
    // 0xFF cannot occur in UTF-8, so it is shown as the replacement character.
    EXPECT_EQ(file_name_text("/a/b\xff"), "b\uFFFD");
}

}  // namespace
}  // namespace kev::ops::catalog
