// The print kit: groups by paper and page count, kit names by album number and page number,
// skipped albums, names from the service that would lead out of their folders, and the
// clearing of an earlier kit.
#include "ops/layouts/print_kit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "files_test_support.h"
#include "tagged_pages.h"
#include "util/text.h"

namespace kev::ops::layouts {
namespace {

namespace fs = std::filesystem;
using ops::test::read_bytes;
using ops::test::run_op;
using ops::test::Sent;
using ops::test::TempDir;
using ops::test::write_bytes;

// Each test works on an order folder of its own. The helpers fill album/fiolist with mount files
// and album/to_print with pages, run_kit runs the step on the order folder itself, and kit_files
// reads the outcome back as text, so a test can state the whole kit in one comparison.
class PrintKit : public ::testing::Test {
  protected:
    fs::path album() const { return dir.path() / "album"; }
    fs::path kit() const { return album() / "!ready_to_print"; }
    void mount(const std::string& rel, const std::string& json) {
        write_bytes(album() / "fiolist" / rel / "mount.json", json);
    }
    // The picture carries "folder/name" as its tag. After the kit has renamed the copy to
    // 001-10.jpg, the tag still tells that it came from 11А_15_3/p-10.jpg.
    void page(const std::string& folder, const std::string& name) {
        write_bytes(album() / "to_print" / folder / name, test::tagged_jpeg(folder + "/" + name));
    }
    Sent run_kit() {
        return run_op([&](const OpSender& s) { make_print_kit(dir.path(), s); });
    }
    // Every file of the kit as "relative path <- content".
    std::vector<std::string> kit_files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(kit())) {
            if (e.is_regular_file())
                out.push_back(fs::relative(e.path(), kit()).string() + " <- " +
                              test::jpeg_tag(read_bytes(e.path())));
        }
        // Directory iteration has no defined order; without the sort the comparisons would depend
        // on the file system.
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string done(int files, int groups, const fs::path& kit, int skipped) {
        return fmt::format(
            "Комплект для печати: {} {} в {} {}.\nКаталог: {}\nПропущено заказов: {}.", files,
            text::count_form(files, "файл", "файла", "файлов"), groups,
            text::count_form(groups, "группе", "группах", "группах"), kit.string(), skipped);
    }
    static std::string empty_kit(int skipped) {
        return fmt::format(
            "Комплект для печати не собран: ни у одного заказа нет страниц JPG в album\\to_print "
            "(пропущено заказов: {}) — сначала выполните «Экспорт альбомов в JPG». Прежний "
            "комплект не тронут.",
            skipped);
    }
    TempDir dir;
};

TEST_F(PrintKit, GroupsByPaperAndPagesNumberingAlbumsAcrossTheKit) {
    // Ids may be numbers or strings: "+15" and 3 give the folder 11А_15_3. Pages given as the
    // number 4 fall in the same group as the string "4" of the next album.
    mount("1", R"({"name_album":"11А","paper":"glossy","pages":4,"user_id":"+15","id_album":3})");
    mount("2", R"({"name_album":"11Б","paper":"glossy","pages":"4","user_id":16,"id_album":"3"})");
    // Neither -15 nor 2.5 is taken as an id; each becomes 0, so the pages are looked for in
    // 11В_0_0.
    mount("3", R"({"name_album":"11В","paper":"matte","pages":"1","user_id":-15,"id_album":2.5})");
    // "15a" becomes 0 as a whole, not 15. The trailing space of "1 " stays in the group name,
    // which makes the folder "glossy/1 ".
    mount("4",
          R"({"name_album":"11Г","paper":"glossy","pages":"1 ","user_id":"15a","id_album":1})");
    // An entry with an empty album name and no ids is skipped and counted, as is the array in 8.
    // The text in 9 that does not parse is not part of that count.
    mount("7", R"({"name_album":"","paper":"glossy","pages":"20"})");
    mount("8", R"([{"name_album":"11А"}])");
    mount("9", "not json");
    write_bytes(album() / "fiolist" / "9" / "other.json", "{}");
    // The number after the last "-" names the copy, padded to at least two digits: p-2.jpeg
    // becomes 001-02.jpg and p-123.jpg becomes 001-123.jpg. The endings .JPG and .jpeg count as
    // pages too and come out as .jpg.
    page("11А_15_3", "p-10.jpg");
    page("11А_15_3", "p-2.jpeg");
    page("11А_15_3", "p-1.JPG");
    page("11А_15_3", "p-123.jpg");
    page("11А_15_3", "sub/p-3.jpg");  // below the album folder: not a page
    // Page 7 is accepted in an album of 4 pages: the number of files has to match, while the page
    // numbers may have gaps. It becomes 002-07.jpg, not 002-04.jpg.
    for (const char* name : {"x-7.jpg", "x-1.jpg", "x-2.jpg", "x-3.jpg"})
        page("11Б_16_3", name);
    page("11В_0_0", "c-1.jpg");
    page("11Г_0_1", "d-1.jpg");
    // This file must be absent from the list below, since a successful run replaces the earlier
    // kit instead of adding to it.
    write_bytes(kit() / "old" / "stale.jpg", "old kit");

    const Sent sent = run_kit();

    ASSERT_TRUE(sent.ok()) << sent.text();
    EXPECT_EQ(sent.text(), done(10, 3, kit(), 2));  // 7 and the array 8
    // The album number runs on through the whole kit and does not restart in a group: matte/1
    // begins at 003 because two glossy albums come before it.
    EXPECT_EQ(kit_files(), (std::vector<std::string>{
                               "glossy/1 /004-01.jpg <- 11Г_0_1/d-1.jpg",
                               "glossy/4/001-01.jpg <- 11А_15_3/p-1.JPG",
                               "glossy/4/001-02.jpg <- 11А_15_3/p-2.jpeg",
                               "glossy/4/001-10.jpg <- 11А_15_3/p-10.jpg",
                               "glossy/4/001-123.jpg <- 11А_15_3/p-123.jpg",
                               "glossy/4/002-01.jpg <- 11Б_16_3/x-1.jpg",
                               "glossy/4/002-02.jpg <- 11Б_16_3/x-2.jpg",
                               "glossy/4/002-03.jpg <- 11Б_16_3/x-3.jpg",
                               "glossy/4/002-07.jpg <- 11Б_16_3/x-7.jpg",
                               "matte/1/003-01.jpg <- 11В_0_0/c-1.jpg",
                           }));
    EXPECT_TRUE(sent.logs().empty());
    // The copy takes over the page's modification time, and the page itself stays in to_print.
    EXPECT_EQ(fs::last_write_time(kit() / "glossy" / "4" / "001-10.jpg"),
              fs::last_write_time(album() / "to_print" / "11А_15_3" / "p-10.jpg"));
    EXPECT_EQ(test::jpeg_tag(read_bytes(album() / "to_print" / "11А_15_3" / "p-10.jpg")),
              "11А_15_3/p-10.jpg");
}

TEST_F(PrintKit, NamesThatWouldLeaveTheirFolderAreRefusedWithALogLine) {
    // Each case spoils one field and leaves the others valid. The value with a NUL needs its
    // explicit length of 3, because a plain C string would end at the NUL, and its literal is
    // split because \0 followed by 0 would be read as one octal escape.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"paper", "../outside"},
        {"paper", "a/b"},
        {"paper", "a\\b"},
        {"paper", ".."},
        {"paper", "."},
        {"paper", "C:"},
        {"paper", "c:kit"},
        {"pages", std::string("2\0"
                              "0",
                              3)},
        {"pages", "/abs"},
        {"name_album", "../../x"},
        {"name_album", ".."},
        {"name_album", "D:\\album"},
    };
    for (const auto& [key, value] : cases) {
        TempDir order;
        nlohmann::json m = {{"name_album", "11А"},
                            {"paper", "glossy"},
                            {"pages", "20"},
                            {"user_id", 1},
                            {"id_album", 2}};
        m[key] = value;
        write_bytes(order.path() / "album" / "fiolist" / "1" / "mount.json", m.dump());
        write_bytes(order.path() / "album" / "to_print" / "11А_1_2" / "p-1.jpg", "page");
        // This is the folder that "../../x" would match if it were cut down to its last component;
        // the name has to be refused, not shortened.
        write_bytes(order.path() / "album" / "to_print" / "x_1_2" / "p-1.jpg", "page");
        const Sent sent = run_op([&](const OpSender& s) { make_print_kit(order.path(), s); });
        const fs::path kit = order.path() / "album" / "!ready_to_print";
        EXPECT_FALSE(sent.ok()) << key << "=" << value;
        EXPECT_EQ(sent.text(), empty_kit(1)) << key << "=" << value;
        ASSERT_EQ(sent.logs().size(), 1u) << key << "=" << value;
        EXPECT_EQ(sent.logs()[0],
                  "Недопустимое имя папки «" + value + "» в " +
                      (order.path() / "album" / "fiolist" / "1" / "mount.json").string() +
                      " (пропускаю).");
        EXPECT_FALSE(fs::exists(kit)) << key << "=" << value;
        // A value that was followed would create folders elsewhere in the order: from the kit
        // folder "../outside" leads to album/outside, which would raise the count above 9.
        std::size_t entries = 0;
        for (const auto& e : fs::recursive_directory_iterator(order.path()))
            entries += e.path().filename() != ".kev-layout-job.lock";
        // album, fiolist, 1, mount.json, to_print, two album folders with a page each (and the
        // order's lock file of layout steps)
        EXPECT_EQ(entries, 9u) << key << "=" << value;
    }
}

TEST_F(PrintKit, PagesThatWouldShareAKitNameRefuseTheKitNamingThemAndTheEarlierKitStays) {
    mount("1", R"({"name_album":"a","paper":"p","pages":"4","user_id":1,"id_album":1})");
    mount("2", R"({"name_album":"b","paper":"p","pages":"3","user_id":1,"id_album":1})");
    // Page numbers are compared as values, so a-1 and b-01 are both 1, and names without a "-"
    // such as cover and back get 0. The album has the 4 pages it needs, so the clashes alone are
    // at fault.
    page("a_1_1", "a-1.jpg");
    page("a_1_1", "b-01.jpg");
    page("a_1_1", "cover.jpg");
    page("a_1_1", "back.jpg");
    // Short as well: both are said.
    page("b_1_1", "b-cover.jpg");
    // Text after the "-" that is no number gives 0 as well, so b-back and b-cover clash, and 2
    // pages of 3 are also too few.
    page("b_1_1", "b-back.jpg");
    // The file has the very name that a new kit would use, so its content shows whether it was
    // overwritten.
    write_bytes(kit() / "p" / "4" / "001-01.jpg", "earlier kit");
    const Sent sent = run_kit();
    EXPECT_FALSE(sent.ok());
    EXPECT_EQ(sent.text(),
              "Комплект для печати не собран — не хватает страниц:\n"
              "b_1_1 (группа p\\3): 2 страницы из 3 — выполните «Экспорт альбомов в JPG».\n"
              "у страниц одного альбома один номер:\n"
              "a_1_1 (группа p\\4): один номер у страниц back.jpg и cover.jpg (номер 0); a-1.jpg "
              "и b-01.jpg (номер 1) — у каждой страницы должен быть свой номер после последнего "
              "«-».\n"
              "b_1_1 (группа p\\3): один номер у страниц b-back.jpg и b-cover.jpg (номер 0) — у "
              "каждой страницы должен быть свой номер после последнего «-».\n"
              "Прежний комплект не тронут.");
    EXPECT_TRUE(sent.logs().empty());
    EXPECT_EQ(kit_files(), (std::vector<std::string>{"p/4/001-01.jpg <- earlier kit"}));
}

TEST_F(PrintKit, TheEarlierKitStaysUntilEveryAlbumHasItsPages) {
    mount("1", R"({"name_album":"a","paper":"p","pages":"1","user_id":1,"id_album":1})");
    mount("2", R"({"name_album":"b","paper":"p","pages":"1","user_id":2,"id_album":1})");
    fs::create_directories(album() / "to_print" / "a_1_1");  // an export that wrote nothing
    // No album here asks for 2 pages, so this file could only vanish by clearing, not by being
    // overwritten.
    write_bytes(kit() / "p" / "2" / "001-01.jpg", "earlier kit");
    // One exported without a page, one not exported: each is an album with no page.
    const std::string none =
        "Комплект для печати не собран — не хватает страниц:\n"
        "a_1_1 (группа p\\1): 0 страниц из 1 — выполните «Экспорт альбомов в JPG».\n"
        "b_2_1 (группа p\\1): 0 страниц из 1 — выполните «Экспорт альбомов в JPG».\n"
        "Прежний комплект не тронут.";
    for (int run = 1; run <= 2; ++run) {
        const Sent sent = run_kit();
        EXPECT_FALSE(sent.ok()) << run;
        EXPECT_EQ(sent.text(), none) << run;
        EXPECT_TRUE(sent.logs().empty()) << run;
        EXPECT_EQ(kit_files(), (std::vector<std::string>{"p/2/001-01.jpg <- earlier kit"}));
    }

    // Mount files that cannot be read count no album: they are named instead.
    TempDir other;
    write_bytes(other.path() / "album" / "fiolist" / "1" / "mount.json", "not json");
    const Sent unreadable = run_op([&](const OpSender& s) { make_print_kit(other.path(), s); });
    EXPECT_EQ(unreadable.text(),
              "Комплект для печати не собран: ни один mount.json в album\\fiolist не читается — "
              "сначала выполните «Выбранные фотографии». Прежний комплект не тронут.");

    // A link in a page's place is no page, whatever it leads to.
    write_bytes(dir.path() / "outside.jpg", test::tagged_jpeg("not the order's"));
    // The target is a proper page picture, so the link is rejected for being a link; album a still
    // counts 0 pages.
    fs::create_symlink(dir.path() / "outside.jpg", album() / "to_print" / "a_1_1" / "a-1.jpg");
    const Sent linked = run_kit();
    EXPECT_EQ(linked.text(), none);
    EXPECT_EQ(kit_files(), (std::vector<std::string>{"p/2/001-01.jpg <- earlier kit"}));
    // The only page is numbered 2 while the order asks for 1 page: the count fits, and the copy
    // keeps its number as 002-02.jpg.
    page("b_2_1", "b-2.jpg");

    // With pages the kit is made afresh, and a second run makes the same kit.
    fs::remove(album() / "to_print" / "a_1_1" / "a-1.jpg");
    page("a_1_1", "a-1.jpg");
    for (int run = 1; run <= 2; ++run) {
        const Sent sent = run_kit();
        EXPECT_EQ(sent.text(), done(2, 1, kit(), 0)) << run;
        EXPECT_EQ(kit_files(), (std::vector<std::string>{"p/1/001-01.jpg <- a_1_1/a-1.jpg",
                                                         "p/1/002-02.jpg <- b_2_1/b-2.jpg"}))
            << run;
    }
}

TEST_F(PrintKit, AnAlbumShortOfItsPagesIsRefusedNamingItsGroupAndTheEarlierKitStays) {
    mount("1", R"({"name_album":"11А","paper":"глянец","pages":6,"user_id":7,"id_album":21})");
    mount("2", R"({"name_album":"11Б","paper":"глянец","pages":"6","user_id":8,"id_album":21})");
    // This album is complete and is not named in the refusal, yet it gets no kit either: one short
    // album holds back every group.
    mount("3", R"({"name_album":"11В","paper":"мат","pages":"2","user_id":9,"id_album":21})");
    // What a cut export left: 1 of 6; what the studio deleted: pages 3 and 5 of 6.
    page("11А_7_21", "11А_7_21-1.jpg");
    for (const char* n : {"1", "2", "4", "6"})
        page("11Б_8_21", std::string("11Б_8_21-") + n + ".jpg");
    page("11В_9_21", "11В_9_21-1.jpg");
    page("11В_9_21", "11В_9_21-2.jpg");
    write_bytes(kit() / "глянец" / "6" / "001-01.jpg", "earlier kit");
    for (int run = 1; run <= 2; ++run) {
        const Sent sent = run_kit();
        EXPECT_FALSE(sent.ok()) << run;
        EXPECT_EQ(sent.text(),
                  "Комплект для печати не собран — не хватает страниц:\n"
                  "11А_7_21 (группа глянец\\6): 1 страница из 6 — выполните «Экспорт альбомов в "
                  "JPG».\n"
                  "11Б_8_21 (группа глянец\\6): 4 страницы из 6 — выполните «Экспорт альбомов в "
                  "JPG».\n"
                  "Прежний комплект не тронут.")
            << run;
        EXPECT_EQ(kit_files(), (std::vector<std::string>{"глянец/6/001-01.jpg <- earlier kit"}));
    }
    // More pages than the order has are refused the same way: the group folder would tell the
    // print lab a wrong count.
    for (const char* n : {"2", "3", "4", "5", "6", "7"})
        page("11А_7_21", std::string("11А_7_21-") + n + ".jpg");
    // Brings 11Б to its 6 pages, so that 11А with 7 is the only album left to name.
    for (const char* n : {"3", "5"})
        page("11Б_8_21", std::string("11Б_8_21-") + n + ".jpg");
    // With too many pages and none missing, the heading changes from missing pages to a count that
    // does not match the order.
    const Sent more = run_kit();
    EXPECT_EQ(more.text(),
              "Комплект для печати не собран — число страниц не совпадает с заказом:\n"
              "11А_7_21 (группа глянец\\6): 7 страниц из 6 — выполните «Экспорт альбомов в JPG».\n"
              "Прежний комплект не тронут.");
    EXPECT_EQ(kit_files(), (std::vector<std::string>{"глянец/6/001-01.jpg <- earlier kit"}));
    // Without page 7 the counts fit: 6 + 6 + 2 = 14 files in the groups глянец/6 and мат/2.
    fs::remove(album() / "to_print" / "11А_7_21" / "11А_7_21-7.jpg");
    const Sent sent = run_kit();
    EXPECT_EQ(sent.text(), done(14, 2, kit(), 0));
}

TEST_F(PrintKit, WithoutMountFilesNothingIsTouched) {
    // The file name is matched with its case, so Mount.json is no mount file and the order has
    // none.
    write_bytes(album() / "fiolist" / "1" / "Mount.json", "{}");
    write_bytes(kit() / "old.jpg", "old");
    const Sent sent = run_kit();
    EXPECT_EQ(sent.messages.size(), 1u);
    EXPECT_EQ(sent.text(),
              "Нет mount.json в album\\fiolist — сначала выполните «Выбранные фотографии».");
    EXPECT_EQ(read_bytes(kit() / "old.jpg"), "old");
}

}  // namespace
}  // namespace kev::ops::layouts
