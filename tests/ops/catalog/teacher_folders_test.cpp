// Teachers of one school whose names come out as one folder name (cut at the name limit,
// replaced by "bez_imeni", or namesakes) each get a folder of their own, the same on every run
// and in both restore modes, so that no teacher's photos are taken for another's.
#include <map>
#include <set>

#include <fmt/format.h>

#include "ops/catalog/catalog_names.h"
#include "ops/catalog/restore.h"
#include "push_fixture.h"

namespace kev::ops::catalog::test {
namespace {

using nlohmann::json;

class TeacherFolders : public PushFixture {
  protected:
    CatalogText restore(bool merge) {
        return run([&](const OpSender& s) { return restore_catalog(*client, root, merge, s); });
    }
    // Teacher id → its record's dir.
    std::map<std::uint64_t, std::string> dirs() const {
        std::map<std::uint64_t, std::string> out;
        for (const TeacherRec& t : manifest_at(school).teachers)
            out[t.sotr_id.value_or(0)] = t.dir;
        return out;
    }
};

TEST_F(TeacherFolders, NamesThatComeOutAlikeGetFoldersOfTheirOwn) {
    std::string long_name;
    for (int i = 0; i < 140; ++i)
        long_name += "Ж";
    struct Teacher {
        std::uint64_t id;
        std::string fio;
    };
    const std::vector<Teacher> teachers = {
        {1, ""},
        {2, "???"},
        {3, "catalog.json"},
        {4, long_name + "А"},
        {5, long_name + "Б"},
        {6, "Петров Пётр"},
        {7, "Петров Пётр"},
    };
    json list = json::array();
    for (const Teacher& t : teachers) {
        const std::uint64_t photo = 100 + t.id;
        catalog.put_file(fmt::format("p/{}.webp", photo), picture(std::uint32_t(photo)));
        list.push_back(standin::cat_teacher(
            t.id, t.fio,
            json::array(
                {standin::cat_photo(photo, "", 24, 32, fmt::format("/cat/p/{}.webp", photo))})));
    }
    catalog.set_cities(json::array({standin::cat_city(
        69, "Тверь", json::array({standin::cat_org(410, "Гимназия №5", list)}))}));

    ASSERT_TRUE(restore(true));
    const auto first = dirs();
    // The first of each name keeps the plain folder name, as catalogs made before read; the
    // others carry their ids, which find them again whatever became of the name.
    const std::string cut = disk_folder_name(long_name + "А");
    ASSERT_LT(cut.size(), long_name.size());
    const std::map<std::uint64_t, std::string> expected = {
        {1, "bez_imeni"},
        {2, "bez_imeni_410_2"},
        {3, "bez_imeni_410_3"},
        {4, cut},
        {5, folder_name_with_ids(long_name + "Б", 410, 5)},
        {6, "Петров Пётр"},
        {7, "Петров Пётр_410_7"},
    };
    EXPECT_EQ(first, expected);
    EXPECT_LE(expected.at(5).size(), 255u);
    // Each folder holds its own teacher's photo and no other.
    for (const auto& [id, dir] : first) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(school / dir))
            names.insert(e.path().filename().string());
        EXPECT_EQ(names, std::set<std::string>{fmt::format("{}.webp", 100 + id)}) << dir;
    }

    // Stable: a second merge, and an overwrite restore that starts from no records at all.
    for (bool merge : {true, false}) {
        SCOPED_TRACE(merge);
        auto r = restore(merge);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(dirs(), expected);
        if (merge) {
            EXPECT_NE(r->find("учителей +0"), std::string::npos) << *r;
        }
    }

    // A new photo of one of the two long names goes under that teacher alone.
    put(school / expected.at(5) / "new.jpg", picture(900));
    auto r = run([&](const OpSender& s) { return sync_catalog(*client, root, std::nullopt, s); });
    ASSERT_TRUE(r) << r.error();
    const auto files = service_push.uploaded_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]["filename"], "new.jpg");
    EXPECT_EQ(files[0]["teacher_id"], 5);
}

}  // namespace
}  // namespace kev::ops::catalog::test
