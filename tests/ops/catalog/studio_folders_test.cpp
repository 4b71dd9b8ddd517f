// Folders the studio named or renamed itself are found again by every later run: no twin
// folder, no second record, no second teacher on the service.
#include <set>

#include "pull_fixture.h"

namespace kev::ops::catalog::test {
namespace {

class StudioFolders : public Pull {
  protected:
    std::set<std::string> names_in(const fs::path& folder) const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) {
            if (e.is_directory())
                out.insert(e.path().filename().string());
        }
        return out;
    }
};

TEST_F(StudioFolders, NamesThePushSentAreFoundAgainByTheRestore) {
    // The push sent the folders' own names; the service keeps them as they came.
    const std::string portrait = picture(3);
    const fs::path lyceum = root / "Москва" / "Лицей №1.";
    catalog.set_cities(one_school(
        json::array({cat_teacher(9, "Петров П.П.",
                                 json::array({cat_photo(5, digest::md5_hex(portrait), 24, 32)})),
                     cat_teacher(10, "Иванова  Мария", json::array())}),
        12, 340, "Лицей №1."));
    struct Case {
        const char* name;
        bool merge;
    };
    for (const Case c : {Case{"«Поверх»", false}, Case{"«Слить»", true}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        put(lyceum / "Петров П.П." / "портрет.jpg", portrait);
        fs::create_directories(lyceum / "Иванова  Мария");
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            auto r = restore(c.merge);
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(names_in(root / "Москва"), std::set<std::string>{"Лицей №1."});
            EXPECT_EQ(names_in(lyceum), (std::set<std::string>{"Петров П.П.", "Иванова  Мария"}));
            const Manifest m = manifest_at(lyceum);
            EXPECT_EQ(m.org_id, 340u);
            ASSERT_EQ(m.teachers.size(), 2u);
            EXPECT_EQ(m.teachers[0].dir, "Петров П.П.");
            EXPECT_EQ(m.teachers[1].dir, "Иванова  Мария");
            ASSERT_EQ(m.teachers[0].photos.size(), 1u);
            EXPECT_EQ(m.teachers[0].photos[0].file, "портрет.jpg");
        }
    }
}

}  // namespace
}  // namespace kev::ops::catalog::test
