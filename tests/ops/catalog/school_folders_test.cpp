// Schools of one city, and cities, whose titles come out as one folder name (cut at the name
// limit, replaced by "bez_imeni", or differing only in what the cleaning drops) each get a
// folder of their own, the same on every run and in both restore modes, so that no school's
// records overwrite another's.
#include <map>

#include <fmt/format.h>

#include "ops/catalog/catalog_names.h"
#include "ops/catalog/restore.h"
#include "push_fixture.h"

namespace kev::ops::catalog::test {
namespace {

using nlohmann::json;

class SchoolFolders : public PushFixture {
  protected:
    CatalogText restore(bool merge) {
        return run([&](const OpSender& s) { return restore_catalog(*client, root, merge, s); });
    }
    // School id → "city folder/school folder".
    std::map<std::uint64_t, std::string> schools() const {
        std::map<std::uint64_t, std::string> out;
        for (const CatalogOrgFolder& f : find_catalog_org_folders(root)) {
            const std::string at = f.org_dir.lexically_relative(root).string();
            EXPECT_TRUE(out.emplace(f.manifest.org_id, at).second) << at;
        }
        return out;
    }
    // City id → its journal dir.
    std::map<std::uint64_t, std::string> cities() const {
        std::map<std::uint64_t, std::string> out;
        for (const CityDir& c : read_catalog_journal(root).cities)
            out[c.city_id] = c.dir;
        return out;
    }
    static std::uint64_t teacher_of(std::uint64_t org) { return org + 1000; }
    static std::uint64_t photo_of(std::uint64_t org) { return org + 5000; }
};

TEST_F(SchoolFolders, TitlesThatComeOutAlikeGetFoldersOfTheirOwn) {
    std::string long_title;
    for (int i = 0; i < 140; ++i)
        long_title += "Ж";
    struct School {
        std::uint64_t city, org;
        std::string title;
    };
    const std::vector<std::pair<std::uint64_t, std::string>> city_titles = {
        {12, "Москва"}, {13, "Москва?"}, {14, ""}, {15, "???"}};
    const std::vector<School> table = {
        {12, 340, ""},
        {12, 341, "???"},
        {12, 342, long_title + "А"},
        {12, 343, long_title + "Б"},
        {12, 344, "Школа: №5"},
        {12, 345, "Школа №5"},
        {13, 350, ""},
        {14, 360, "Лицей"},
        {15, 370, "Лицей"},
    };
    json city_list = json::array();
    for (const auto& [id_city, city_title] : city_titles) {
        json orgs = json::array();
        for (const School& s : table) {
            if (s.city != id_city)
                continue;
            const std::uint64_t photo = photo_of(s.org);
            catalog.put_file(fmt::format("p/{}.webp", photo), picture(std::uint32_t(photo)));
            const json photos = json::array(
                {standin::cat_photo(photo, "", 24, 32, fmt::format("/cat/p/{}.webp", photo))});
            orgs.push_back(standin::cat_org(
                s.org, s.title,
                json::array({standin::cat_teacher(teacher_of(s.org), "Иванова Анна", photos)})));
        }
        city_list.push_back(standin::cat_city(id_city, city_title, orgs));
    }
    catalog.set_cities(city_list);

    ASSERT_TRUE(restore(true));
    // The first of each name keeps the plain folder name, as catalogs made before read; the
    // others carry their ids.
    const std::string cut = disk_folder_name(long_title + "А");
    ASSERT_LT(cut.size(), long_title.size());
    const std::map<std::uint64_t, std::string> expected_cities = {
        {12, "Москва"}, {13, "Москва_13"}, {14, "bez_imeni"}, {15, "bez_imeni_15"}};
    const std::map<std::uint64_t, std::string> expected = {
        {340, "Москва/bez_imeni"},
        {341, "Москва/bez_imeni_12_341"},
        {342, "Москва/" + cut},
        {343, "Москва/" + folder_name_with_ids(long_title + "Б", 12, 343)},
        {344, "Москва/Школа №5"},
        {345, "Москва/Школа №5_12_345"},
        {350, "Москва_13/bez_imeni"},
        {360, "bez_imeni/Лицей"},
        {370, "bez_imeni_15/Лицей"},
    };
    EXPECT_EQ(cities(), expected_cities);
    EXPECT_EQ(schools(), expected);
    EXPECT_LE(expected.at(343).size() - std::string("Москва/").size(), 255u);
    // Each school keeps its own teacher and photo, and the photo is in that teacher's folder.
    for (const auto& [org, at] : expected) {
        const Manifest m = manifest_at(root / at);
        ASSERT_EQ(m.teachers.size(), 1u) << at;
        EXPECT_EQ(m.teachers[0].sotr_id, teacher_of(org)) << at;
        ASSERT_EQ(m.teachers[0].photos.size(), 1u) << at;
        EXPECT_EQ(m.teachers[0].photos[0].photo_id, photo_of(org)) << at;
        EXPECT_TRUE(fs::exists(root / at / m.teachers[0].dir / m.teachers[0].photos[0].file)) << at;
    }

    // Stable: a second merge, and an overwrite restore that starts from no records at all.
    for (bool merge : {true, false}) {
        SCOPED_TRACE(merge);
        auto r = restore(merge);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(cities(), expected_cities);
        EXPECT_EQ(schools(), expected);
        if (merge) {
            EXPECT_NE(r->find("городов +0, школ +0, учителей +0"), std::string::npos) << *r;
        }
    }

    // A new photo in one of the two long-named schools goes to that school's teacher alone.
    const fs::path school_343 = root / expected.at(343);
    put(school_343 / manifest_at(school_343).teachers[0].dir / "new.jpg", picture(900));
    auto r = run([&](const OpSender& s) { return sync_catalog(*client, root, std::nullopt, s); });
    ASSERT_TRUE(r) << r.error();
    const auto files = service_push.uploaded_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]["filename"], "new.jpg");
    EXPECT_EQ(files[0]["teacher_id"], teacher_of(343));
}

}  // namespace
}  // namespace kev::ops::catalog::test
