// The pull's own journal: entries it replaces are never held, the ones it makes are packed, and
// the files it writes are byte for byte what the whole journal written at once would give.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "ops/catalog/catalog_tree.h"
#include "ops/catalog/packed_photos.h"
#include "ops/catalog/pull_journal.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "util/file_io.h"

namespace kev::ops::catalog {
namespace {

namespace fs = std::filesystem;

// The text with the digits after each "updated": blanked to 0. (Not std::regex: GCC 12 warns
// inside its headers under the address sanitizer, which -Werror makes a failed build.)
std::string without_stamps(const std::string& text) {
    static constexpr std::string_view key = "\"updated\": ";
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, from)) {
        std::size_t end = at + key.size();
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        out.append(text, from, at - from);
        out += end > at + key.size() ? std::string(key) + "0" : text.substr(at, end - at);
        from = end;
    }
    out.append(text, from, std::string::npos);
    return out;
}

// Every journal file under root, with its "updated" stamp blanked.
std::map<std::string, std::string> journal_files(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.path().filename() != JOURNAL_FILE)
            continue;
        const std::string bytes = fileio::read_file(e.path()).value();
        out[e.path().string()] = without_stamps(bytes);
    }
    return out;
}

JournalPhoto entry(std::string md5, std::uint64_t city_id, std::string file) {
    return JournalPhoto{std::move(md5),
                        "0f" + std::string(62, 'a'),
                        "00ff00ff00ff00ff",
                        "dh",
                        1200,
                        1600,
                        city_id,
                        340,
                        9,
                        std::move(file)};
}

TEST(PullJournal, WritesWhatTheWholeJournalWouldAndNeverHoldsWhatItReplaces) {
    kev::testing::TempDir tmp{"kev-pull-journal"};
    const fs::path root = tmp.path() / "cat";
    const std::string r = root.string();
    for (const char* city : {"Москва", "Тверь", "Пустой"})
        fs::create_directories(root / city);
    Journal whole;
    whole.cities = {CityDir{"Москва", 12, "m", "Москва"},
                    CityDir{"Тверь", 0, "t", "Тверь"},
                    CityDir{"Тверь", 13, "t2", "Тверь вторая"},
                    CityDir{"", 0, "e", "Без папки"},
                    CityDir{"Нет", 77, "n", "Нет"},
                    CityDir{"Пустой", 5, "p", "Пустой"}};
    // The keys sort as texts ("10" before "9"); hex of either case, odd length or none at all;
    // paths by id, by their first folder, outside the root, with backslashes.
    whole.photos["1"] = entry("d41d8cd98f00b204e9800998ecf8427e", 12, r + "/Тверь/Иванова/1.webp");
    whole.photos["9"] = entry("D41D8CD98F00B204E9800998ECF8427E", 0, r + "/Тверь/x.jpg");
    whole.photos["10"] = entry("abc", 77, r + "/Москва/z.jpg");
    whole.photos["100"] = entry("", 0, "/elsewhere/Москва/q.jpg");
    whole.photos["007"] = entry("0123", 12, r + "\\Москва\\w.jpg");
    whole.photos["c0f3-ref"] = entry("zz", 13, r + "/Тверь/y.jpg");
    whole.photos["5"] = entry("55", 99, "");
    whole.deleted = {DeletedEntry{1, r + "/Москва/d.jpg", "1×2", "дубль"},
                     DeletedEntry{2, "/x/d.jpg", "", ""}};
    ASSERT_TRUE(write_catalog_journal(root, whole));
    const auto expected = journal_files(root);

    // The pull lists photos 1, 9, 10, 100 and 5 (and 7, whose key would be "7", not "007").
    const std::vector<std::uint64_t> listed{1, 5, 7, 9, 10, 100};
    PullJournal journal(root, listed);
    EXPECT_EQ(journal.cities(), whole.cities);
    // Made in another order, some twice (the later one counts), the folder part of the paths
    // split anywhere.
    auto set = [&](std::uint64_t id, const JournalPhoto& p, std::size_t split) {
        const std::string_view file = p.file;
        journal.set(id,
                    PhotoEntryView{p.md5, p.ihash, p.ph64, p.dhash, p.w, p.h, p.city_id, p.org_id,
                                   p.sotr_id, file.substr(0, split), file.substr(split)});
    };
    set(100, entry("stale", 1, "stale"), 2);
    for (const char* key : {"100", "9", "10", "5", "1"}) {
        const JournalPhoto& p = whole.photos.at(key);
        set(std::stoull(key), p, p.file.size() / 2);
    }
    journal.erase("no-such-key");
    ASSERT_TRUE(journal.write(root));
    EXPECT_EQ(journal_files(root), expected);

    // An entry dropped while reading is still checked: a broken one refuses its file.
    const JournalKeySkip skip = [&](std::string_view key) { return is_key_of(key, listed); };
    EXPECT_FALSE(
        decode_city_journal(R"({"city":{"dir":"Москва"},"photos":{"1":{"w":"wide"}}})", &skip));
    const auto read = decode_city_journal(
        R"({"city":{"dir":"Москва"},"photos":{"1":{"w":3},"01":{"w":4}}})", &skip);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->photos.size(), 1u);
    EXPECT_EQ(read->photos.count("01"), 1u);
}

TEST(PullJournal, PackedEntriesComeBackAsTheyWent) {
    PackedPhotos packed;
    const std::vector<JournalPhoto> photos{
        entry("d41d8cd98f00b204e9800998ecf8427e", 1, "/cat/Город/Учитель/1.webp"),
        entry("", 0, ""),
        JournalPhoto{"a", "ABCDEF", std::string(300, 'f'), "\x01\"\\", ~0ull, 0, 1, 2, 3,
                     "C:\\кат\\файл.jpg"},
    };
    for (std::size_t i = 0; i < photos.size(); ++i) {
        const std::string_view file = photos[i].file;
        const auto split = file.size() / 3;
        packed.add(100 + i,
                   PhotoEntryView{photos[i].md5, photos[i].ihash, photos[i].ph64, photos[i].dhash,
                                  photos[i].w, photos[i].h, photos[i].city_id, photos[i].org_id,
                                  photos[i].sotr_id, file.substr(0, split), file.substr(split)});
    }
    packed.settle();
    ASSERT_EQ(packed.size(), photos.size());
    JournalPhoto out;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        EXPECT_EQ(packed.id(i), 100 + i);
        packed.unpack(i, out);
        EXPECT_EQ(out, photos[i]);
    }
    EXPECT_TRUE(decimal_text_less(10, 9));
    EXPECT_FALSE(decimal_text_less(9, 10));
    EXPECT_FALSE(decimal_text_less(7, 7));
}

}  // namespace
}  // namespace kev::ops::catalog
