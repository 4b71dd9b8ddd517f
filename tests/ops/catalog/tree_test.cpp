// The catalog tree: the merged journal, the school folder list, the atomic writes, the split
// of the journal over the root and the city folders, and client references.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "ops/catalog/catalog_names.h"
#include "ops/catalog/catalog_tree.h"
#include "ops/catalog/folder_listing.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "util/file_io.h"

namespace kev::ops::catalog {
namespace {

namespace fs = std::filesystem;

using kev::testing::put;
std::string get(const fs::path& p) {
    return fileio::read_file(p).value_or("<none>");
}

// The MD5 serves as a label of origin: after a merge it tells which file's record won.
JournalPhoto with_md5(const std::string& md5) {
    JournalPhoto p;
    p.md5 = md5;
    return p;
}
// Sets just the two fields that decide which city file a photo goes to: the city id and the path.
JournalPhoto placed(std::uint64_t city_id, const std::string& file) {
    JournalPhoto p;
    p.city_id = city_id;
    p.file = file;
    return p;
}

class CatalogTree : public ::testing::Test {
  protected:
    kev::testing::TempDir tmp{"kev-catalog"};
    // Built from tmp, so it has to be declared after it. The folder itself is not created here,
    // which lets a test start with no root at all.
    const fs::path root = tmp.path() / "cat";
};

TEST_F(CatalogTree, MissingOrEmptyRoot) {
    EXPECT_EQ(read_catalog_journal(root), Journal{});
    EXPECT_TRUE(find_catalog_org_folders(root).empty());
    put(root / JOURNAL_FILE, "");
    // An empty file reads as version 1, while a journal that has been written out carries version
    // 2, as the split test checks.
    EXPECT_EQ(read_catalog_journal(root).version, 1u);
}

TEST_F(CatalogTree, SchoolFoldersSkipOddEntries) {
    Manifest m;
    m.title = "ok";
    // "B" is written before "A", so the expected order below comes from sorting and not from the
    // order of creation.
    put(root / "B" / "s2" / MANIFEST_FILE, encode_manifest(m));
    put(root / "A" / "s1" / MANIFEST_FILE, encode_manifest(m));
    put(root / "A" / "s0" / MANIFEST_FILE, "{broken");
    fs::create_directories(root / "A" / "no-manifest");
    put(root / "A" / MANIFEST_FILE, encode_manifest(m));  // directly in a city folder
    put(root / "loose.json", encode_manifest(m));         // directly under the root
    put(root / "C" / "deep" / "s" / MANIFEST_FILE, encode_manifest(m));  // too deep
    const auto found = find_catalog_org_folders(root);
    // A school counts only at root/city/school with a manifest that parses, which leaves A/s1 and
    // B/s2 of all the entries above.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].org_dir, root / "A" / "s1");
    EXPECT_EQ(found[0].city_dir, root / "A");
    EXPECT_EQ(found[1].org_dir, root / "B" / "s2");
    EXPECT_EQ(found[1].manifest.title, "ok");
}

TEST_F(CatalogTree, CityJournalsFoldIntoTheRoot) {
    Journal top;
    // The root knows this city by its reference alone; folder, id and title are to be filled in
    // from the city's own file.
    top.cities = {CityDir{"", 0, "ref-m", ""}};
    top.photos["1"] = with_md5("root");
    put(root / JOURNAL_FILE, encode_journal(top));

    // The folder name stored in the file is wrong on purpose: the merged entry must take the name
    // of the folder the file was found in, "Москва".
    CityJournalFile moscow{2, 1, CityDir{"written-elsewhere", 12, "ref-m", "Москва"}, {}, {}};
    moscow.photos["1"] = with_md5("city");
    moscow.photos["2"] = with_md5("moscow");
    moscow.deleted = {DeletedEntry{5, "/f", "", ""}};
    put(root / "Москва" / JOURNAL_FILE, encode_city_journal(moscow));

    CityJournalFile a{2, 1, CityDir{"a", 0, "", "A"}, {}, {}};
    a.photos["2"] = with_md5("a");
    a.deleted = {DeletedEntry{5, "/f", "", ""}, DeletedEntry{6, "/f", "", ""}};
    // The same content in two folders, with no id and no reference to join them by, has to stay
    // two cities even though the titles match.
    put(root / "A1" / JOURNAL_FILE, encode_city_journal(a));
    put(root / "A2" / JOURNAL_FILE, encode_city_journal(a));
    // A file that names no city adds no entry, and the unparsable one after it is passed over
    // without spoiling the rest.
    put(root / "Nameless" / JOURNAL_FILE, encode_city_journal(CityJournalFile{}));
    put(root / "Broken" / JOURNAL_FILE, "{\"city\":1}");

    const Journal j = read_catalog_journal(root);
    // The root's city, completed from "Москва", comes first; A1 and A2 follow as new entries.
    ASSERT_EQ(j.cities.size(), 3u);
    EXPECT_EQ(j.cities[0], (CityDir{"Москва", 12, "ref-m", "Москва"}));
    EXPECT_EQ(j.cities[1], (CityDir{"A1", 0, "", "A"}));
    EXPECT_EQ(j.cities[2], (CityDir{"A2", 0, "", "A"}));
    // A record in the root file wins over a city's record with the same key.
    EXPECT_EQ(j.photos.at("1").md5, "root");
    EXPECT_EQ(j.photos.at("2").md5, "a");  // "A1" lists before "Москва"
    // Entry 5 stands in three files and entry 6 in two, yet each is kept once.
    EXPECT_EQ(j.deleted.size(), 2u);
}

TEST_F(CatalogTree, AtomicWriteErrorsKeepTheTarget) {
    const fs::path missing = root / "nowhere" / MANIFEST_FILE;
    auto r = write_json_atomic(missing, "{}");
    ASSERT_FALSE(r);
    // rfind with position 0 finds the text only at the very start, so this checks that the message
    // begins with the step that failed and the path.
    EXPECT_EQ(r.error().rfind("запись " + missing.string() + ": ", 0), 0u) << r.error();
    EXPECT_FALSE(fs::exists(missing));

    // The target is a folder: the rename fails, the temporary file stays beside it.
    const fs::path target = root / "school" / MANIFEST_FILE;
    // A folder that is not empty cannot be replaced by renaming a file onto it, so the write gets
    // past the temporary file and fails at the last step.
    fs::create_directories(target / "inner");
    r = write_json_atomic(target, "{}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("переименование " + target.string() + ": ", 0), 0u) << r.error();
    EXPECT_EQ(get(root / "school" / "catalog.json.tmp"), "{}");

    ASSERT_TRUE(write_json_atomic(root / "school" / "x.json", "new"));
    EXPECT_EQ(get(root / "school" / "x.json"), "new");
    EXPECT_FALSE(fs::exists(root / "school" / "x.json.tmp"));
}

TEST_F(CatalogTree, JournalSplitsOverCityFolders) {
    fs::create_directories(root / "Москва");
    fs::create_directories(root / "Тверь");
    fs::create_directories(root / "Стараяпапка");
    // This folder is in no entry of the city list, so the write must leave its journal alone, even
    // with text that does not parse.
    put(root / "Стараяпапка" / JOURNAL_FILE, "stale");
    const std::string r = root.string();
    Journal j;
    // The last two cities have nowhere to keep a file: one has no folder name, and the other names
    // a folder that is not on disk.
    j.cities = {CityDir{"Москва", 12, "m", "Москва"}, CityDir{"Тверь", 0, "t", "Тверь"},
                CityDir{"", 0, "e", "Без папки"}, CityDir{"Нет", 77, "n", "Нет"}};
    // The id beats the path: id 12 sends this photo to Москва although its file lies under Тверь.
    j.photos["1"] = placed(12, r + "/Тверь/x.jpg");   // by id
    j.photos["2"] = placed(0, r + "/Тверь/y.jpg");    // by path
    // Id 77 belongs to "Нет", which has no folder, so the record stays in the root file; its path
    // under Москва is not used instead.
    j.photos["3"] = placed(77, r + "/Москва/z.jpg");  // no folder
    j.photos["4"] = placed(0, "/elsewhere/Москва/q.jpg");
    // Folder names are compared with case, so "МОСКВА" is no known city and the photo stays in the
    // root file. The next one shows that backslashes separate folders just as slashes do.
    j.photos["5"] = placed(0, r + "/МОСКВА/q.jpg");
    j.photos["6"] = placed(0, r + "\\Тверь\\w.jpg");
    // Removed files carry no city id here and go by path: the first to Москва, the second, outside
    // the root, to the root file.
    j.deleted = {DeletedEntry{1, r + "/Москва/d.jpg", "", ""}, DeletedEntry{2, "/x/d.jpg", "", ""}};
    ASSERT_TRUE(write_catalog_journal(root, j));
    EXPECT_GT(j.updated, 0u);

    auto moscow = decode_city_journal(get(root / "Москва" / JOURNAL_FILE));
    auto tver = decode_city_journal(get(root / "Тверь" / JOURNAL_FILE));
    auto top = decode_journal(get(root / JOURNAL_FILE));
    ASSERT_TRUE(moscow && tver && top);
    auto keys = [](const JournalPhotos& p) {
        std::set<std::string> k;
        for (const auto& [key, v] : p)
            k.insert(key);
        return k;
    };
    EXPECT_EQ(keys(moscow->photos), (std::set<std::string>{"1"}));
    EXPECT_EQ(keys(tver->photos), (std::set<std::string>{"2", "6"}));
    EXPECT_EQ(keys(top->photos), (std::set<std::string>{"3", "4", "5"}));
    EXPECT_EQ(moscow->deleted.size(), 1u);
    EXPECT_EQ(top->deleted.size(), 1u);
    // The root file keeps the whole city list, including cities without a folder, which would
    // otherwise be lost on the next read.
    EXPECT_EQ(top->cities, j.cities);
    EXPECT_EQ(top->version, 2u);
    // One write stamps its files with one and the same time.
    EXPECT_EQ(moscow->updated, top->updated);
    EXPECT_EQ(tver->city, j.cities[1]);
    EXPECT_EQ(get(root / "Стараяпапка" / JOURNAL_FILE), "stale");

    // Loading puts the pieces back together.
    const Journal back = read_catalog_journal(root);
    EXPECT_EQ(back.photos, j.photos);
    EXPECT_EQ(back.cities, j.cities);
}

// A journal written again after a change writes only the files whose content changed (or that
// are gone), so that a push's write after each batch costs what the batch changed.
TEST_F(CatalogTree, AJournalWrittenAgainWritesOnlyTheFilesThatChanged) {
    const std::string r = root.string();
    for (const char* city : {"Москва", "Тверь", "Псков"})
        fs::create_directories(root / city);
    Journal j;
    j.cities = {CityDir{"Москва", 1, "m", "Москва"}, CityDir{"Тверь", 2, "t", "Тверь"},
                CityDir{"Псков", 3, "p", "Псков"}};
    j.photos["1"] = placed(1, r + "/Москва/a.jpg");
    j.photos["2"] = placed(2, r + "/Тверь/b.jpg");
    j.photos["3"] = placed(3, r + "/Псков/c.jpg");
    ASSERT_TRUE(write_catalog_journal(root, j));
    // A write renames a new temporary file over the old one, and both exist at that moment, so a
    // rewritten file gets a different inode number. A missing file gives 0, which makes a first
    // write count as a change too. An empty city name stands for the root file.
    const auto inode = [&](const char* city) {
        struct stat st {};
        const fs::path file = *city ? root / city / JOURNAL_FILE : root / JOURNAL_FILE;
        return ::stat(file.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    // Each step changes what it says and then writes; the files it did not touch keep the inode
    // of their last rename.
    struct Step {
        const char* name;
        std::function<void()> change;
        std::set<std::string> rewritten;  // "" for the root file
    };
    // The steps build on one another through the shared journal, so their order matters. When
    // Москва's id turns from 1 to 11, photo 10, with id 1 and a path under Тверь, no longer
    // matches by id and moves to Тверь by path. Москва loses it, Тверь gains it, and the root file
    // changes because it holds the city list.
    const Step steps[] = {
        {"nothing", [] {}, {}},
        {"a photo of Тверь", [&] { j.photos["4"] = placed(2, r + "/Тверь/d.jpg"); }, {"Тверь"}},
        {"a marked photo of Москва and one of Псков",
         [&] {
             j.put_photo("5", placed(1, r + "/Москва/e.jpg"));
             j.put_photo("6", placed(3, r + "/Псков/f.jpg"));
         },
         {"Москва", "Псков"}},
        {"a photo moved from Тверь to Москва",
         [&] { j.put_photo("4", placed(1, r + "/Москва/d.jpg")); },
         {"Москва", "Тверь"}},
        {"a photo of Псков edited in place",
         [&] {
             // Editing through the map does not tell the journal anything by itself; photo_changed
             // marks the record afterwards.
             j.photos["3"].md5 = "c3";
             j.photo_changed("3");
         },
         {"Псков"}},
        {"a photo of Тверь erased", [&] { j.erase_photo("2"); }, {"Тверь"}},
        {"a photo outside every city folder",
         [&] { j.put_photo("7", placed(0, "/elsewhere/g.jpg")); },
         {""}},
        {"a marked photo of Тверь beside one added without a mark to Псков",
         [&] {
             // The mark on photo 8 must not hide photo 9, which is put straight into the map: both
             // cities have to be written.
             j.put_photo("8", placed(2, r + "/Тверь/h.jpg"));
             j.photos["9"] = placed(3, r + "/Псков/i.jpg");
         },
         {"Тверь", "Псков"}},
        {"a photo of Москва lying under Тверь",
         [&] { j.put_photo("10", placed(1, r + "/Тверь/k.jpg")); },
         {"Москва"}},
        {"Москва's id changed: that photo goes by its path",
         [&] { j.cities[0].city_id = 11; },
         {"", "Москва", "Тверь"}},
        {"a removed file of Псков",
         [&] {
             // Photo 3 keeps its record; only the list of removed files grows, and the path puts
             // the entry in Псков's file.
             j.deleted.push_back(DeletedEntry{5, r + "/Псков/c.jpg", "", ""});
         },
         {"Псков"}},
        {"a new city",
         [&] {
             // The folder must exist before the write, or the new city would have no file of its
             // own and its records would stay in the root file.
             fs::create_directories(root / "Орёл");
             j.cities.push_back(CityDir{"Орёл", 4, "o", "Орёл"});
         },
         {"", "Орёл"}},
        {"Москва's file deleted by hand",
         [&] { fs::remove(root / "Москва" / JOURNAL_FILE); },
         {"Москва"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The change runs before the inodes are taken, so a journal that the step itself deletes,
        // or a city folder it creates, starts from 0 and counts as rewritten once its file
        // appears.
        step.change();
        std::map<std::string, ino_t> before;
        for (const char* city : {"", "Москва", "Тверь", "Псков", "Орёл"})
            before[city] = inode(city);
        ASSERT_TRUE(write_catalog_journal(root, j));
        // Compares both ways: a file that should have changed and did not fails, and so does one
        // rewritten without need.
        for (const auto& [city, was] : before)
            EXPECT_EQ(inode(city.c_str()) != was, step.rewritten.contains(city)) << city;
        EXPECT_EQ(read_catalog_journal(root).photos, j.photos);
    }
    // A journal read afresh knows nothing of what was written: it writes each file whose text
    // it would change, and the others keep their bytes.
    Journal fresh = read_catalog_journal(root);
    fresh.photos["11"] = placed(2, r + "/Тверь/l.jpg");
    // Both inodes are read before the write, as the values to compare with afterwards.
    const ino_t tver = inode("Тверь"), moskva = inode("Москва");
    ASSERT_TRUE(write_catalog_journal(root, fresh));
    EXPECT_NE(inode("Тверь"), tver);
    EXPECT_EQ(inode("Москва"), moskva);
    EXPECT_EQ(read_catalog_journal(root).photos, fresh.photos);
}

TEST_F(CatalogTree, JournalWriteFailureLeavesTheRootFile) {
    fs::create_directories(root / "Город");
    put(root / JOURNAL_FILE, "old");
    fs::create_directories(root / "Город" / JOURNAL_FILE);  // the city file cannot be written
    Journal j;
    j.cities = {CityDir{"Город", 1, "g", "Город"}};
    auto r = write_catalog_journal(root, j);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find((root / "Город" / JOURNAL_FILE).string()), std::string::npos);
    // The failed city file stops the write before the root file is replaced, so the root never
    // describes a split that did not happen.
    EXPECT_EQ(get(root / JOURNAL_FILE), "old");
}

// A failed write leaves the files it did not reach as they were, so the next write, with no new
// change, must still make the change the failed one took with it.
TEST_F(CatalogTree, AJournalWrittenAfterAFailedWriteWritesWhatThatOneMissed) {
    const std::string r = root.string();
    for (const char* city : {"Москва", "Тверь"})
        fs::create_directories(root / city);
    Journal j;
    j.cities = {CityDir{"Москва", 1, "m", "Москва"}, CityDir{"Тверь", 2, "t", "Тверь"}};
    j.put_photo("1", placed(1, r + "/Москва/a.jpg"));
    ASSERT_TRUE(write_catalog_journal(root, j));
    // Kept to show below that the failed write left the earlier text whole.
    const std::string tver = get(root / "Тверь" / JOURNAL_FILE);

    j.put_photo("2", placed(2, r + "/Тверь/b.jpg"));
    // The temporary name is the journal's own name with ".tmp" added, so a folder there stops the
    // write before any rename.
    const fs::path blocker = root / "Тверь" / "catalog_journal.json.tmp";
    fs::create_directories(blocker);  // a folder at the temporary name fails the write
    ASSERT_FALSE(write_catalog_journal(root, j));
    EXPECT_EQ(get(root / "Тверь" / JOURNAL_FILE), tver);

    fs::remove(blocker);
    // Nothing was marked since the failure, so this passes only if the journal still counts photo
    // 2 as unwritten.
    ASSERT_TRUE(write_catalog_journal(root, j));
    EXPECT_EQ(read_catalog_journal(root).photos, j.photos);
}

TEST_F(CatalogTree, FolderListingTellsWhatEachEntryIsItself) {
    put(root / "b.jpg", "x");
    fs::create_directories(root / "a");
    fs::create_symlink(root / "b.jpg", root / "c-link.jpg");
    fs::create_directory_symlink(root / "a", root / "d-link");
    const auto listed = listed_entries(root);
    ASSERT_EQ(listed.size(), 4u);
    // Entries come sorted by name, and links are neither plain files nor plain folders, whatever
    // they point to.
    const std::vector<std::tuple<std::string, bool, bool>> expected{{"a", false, true},
                                                                    {"b.jpg", true, false},
                                                                    {"c-link.jpg", false, false},
                                                                    {"d-link", false, false}};
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(std::tuple(file_name_text(listed[i].path), listed[i].plain_file,
                             listed[i].plain_folder),
                  expected[i]);
    }
    EXPECT_TRUE(listed_entries(root / "missing").empty());
    // A link to a folder, a file or nothing lists nothing where only a folder itself will do;
    // the folder itself lists as above.
    EXPECT_FALSE(plain_folder_entries(root / "d-link"));
    EXPECT_FALSE(plain_folder_entries(root / "b.jpg"));
    EXPECT_FALSE(plain_folder_entries(root / "missing"));
    ASSERT_TRUE(plain_folder_entries(root));
    EXPECT_EQ(plain_folder_entries(root)->size(), 4u);

    // The names of a folder opened below its parent read the same, and only a folder itself
    // opens there.
    auto parent = fileio::FolderHandle::open(root.parent_path());
    ASSERT_TRUE(parent);
    // Opening the root by name below its parent's handle takes another way to the same folder, so
    // the same expected list serves for both.
    auto self = parent->open_plain_folder(file_name_text(root));
    ASSERT_TRUE(self);
    auto names = folder_names(*self);
    ASSERT_TRUE(names);
    ASSERT_EQ(names->entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& e = names->entries[i];
        EXPECT_EQ(std::tuple(e.name, e.plain_file, e.plain_folder), expected[i]);
    }
    for (const char* not_a_folder : {"d-link", "b.jpg", "missing"})
        EXPECT_FALSE(self->open_plain_folder(not_a_folder)) << not_a_folder;
    // Files written since the listing join it in their place.
    names->add_file("bb.jpg");
    // This name is already listed as a link. Adding it turns that entry into a plain file without
    // a second one, so four entries plus "bb.jpg" make five.
    names->add_file("c-link.jpg");
    ASSERT_TRUE(names->find("bb.jpg"));
    EXPECT_EQ(names->entries[2].name, "bb.jpg");
    EXPECT_TRUE(names->find("c-link.jpg")->plain_file);
    EXPECT_EQ(names->entries.size(), 5u);
    // Names are matched whole: "b" is only the start of listed names.
    EXPECT_FALSE(names->find("b"));
}

TEST(CatalogRefs, UniqueAndShaped) {
    std::set<std::string> seen;
    std::vector<std::thread> threads;
    std::mutex mu;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                // Made outside the lock so that the four threads really overlap here; the mutex
                // protects only the set.
                const std::string ref = new_local_ref();
                std::lock_guard lock(mu);
                seen.insert(ref);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // Four threads with 500 references each give 2000, and a single repeat would make the set
    // smaller.
    EXPECT_EQ(seen.size(), 2000u);
    const std::string ref = *seen.begin();
    ASSERT_EQ(ref.size(), 36u);
    for (std::size_t i = 0; i < ref.size(); ++i) {
        // Hyphens at these four places split the 36 characters into groups of 8, 4, 4, 4 and 12,
        // the usual UUID text form with lowercase hex digits.
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(ref[i], '-');
        else
            EXPECT_TRUE((ref[i] >= '0' && ref[i] <= '9') || (ref[i] >= 'a' && ref[i] <= 'f'));
    }
}

TEST(CatalogRefs, FirstComponentUnderRoot) {
    EXPECT_EQ(first_component_under_root("/r/cat", "/r/cat/Москва/a.jpg"), "Москва");
    // Backslashes count as separators, and ".." is handed back as it stands without being
    // resolved, so a caller has to expect it.
    EXPECT_EQ(first_component_under_root("/r/cat", "\\r\\cat\\..\\a.jpg"), "..");
    // There is no component when the path is the root itself, differs from it in case, or lacks
    // the leading slash.
    EXPECT_EQ(first_component_under_root("/r/cat", "/r/cat"), std::nullopt);
    EXPECT_EQ(first_component_under_root("/r/cat", "/r/Cat/x/y"), std::nullopt);
    EXPECT_EQ(first_component_under_root("/r/cat", "r/cat/x/y"), std::nullopt);
}

}  // namespace
}  // namespace kev::ops::catalog
