// Folders the studio named or renamed itself are found again by every later run: no twin
// folder, no second record, no second teacher on the service.
#include <set>

#include "ops/catalog/catalog_names.h"
#include "pull_fixture.h"
#include "push_fixture.h"

namespace kev::ops::catalog::test {
namespace {

class StudioFolders : public Pull {
  protected:
    // Looks one level deep and leaves files out, so manifests and photos do not disturb the
    // comparison. A twin folder under any other spelling shows up as an extra name in the set.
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
    // The final dot here and the double space in "Иванова  Мария" are the point of these names: a
    // restore that tidied either one would make a second folder beside the studio's.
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
            // The records must hold the studio's spelling too, since a tidied dir would point at a
            // folder that is not there.
            const Manifest m = manifest_at(lyceum);
            EXPECT_EQ(m.org_id, 340u);
            ASSERT_EQ(m.teachers.size(), 2u);
            EXPECT_EQ(m.teachers[0].dir, "Петров П.П.");
            EXPECT_EQ(m.teachers[1].dir, "Иванова  Мария");
            ASSERT_EQ(m.teachers[0].photos.size(), 1u);
            // The photo on the service carries the MD5 of this very file, so the record takes the
            // studio's file name and not one made from photo id 5.
            EXPECT_EQ(m.teachers[0].photos[0].file, "портрет.jpg");
        }
    }
}

class RenamedTeacherFolder : public PushFixture {
  protected:
    CatalogText sync() {
        return run([&](const OpSender& s) { return sync_catalog(*client, root, std::nullopt, s); });
    }
};

TEST_F(RenamedTeacherFolder, TheRecordFollowsTheFolderAndAGoneFolderFetchesNoPreview) {
    // Анна's portrait is synced as photo 500; her second photo 501 has only its preview.
    const std::string original = photo_at(5, 80, 60);
    // Gives photo 501 a preview that can be fetched. Its MD5 "m501" belongs to no file on disk, so
    // the first sync has to download it as 501.webp.
    catalog.put_file("x/501.webp", picture(6));
    catalog.set_cities(json::array({standin::cat_city(
        69, "Тверь",
        json::array({standin::cat_org(
            410, "Гимназия №5",
            json::array({standin::cat_teacher(
                9, "Иванова Анна",
                json::array({standin::cat_photo(500, digest::md5_hex(original), 80, 60, "", true),
                             standin::cat_photo(501, "m501", 80, 60, "/cat/x/501.webp")}))}))}))}));
    struct Case {
        const char* name;
        std::string renamed_to;  // empty: the folder deleted
    };
    for (const Case& c : {Case{"renamed", "Иванова Анна Петровна"}, Case{"deleted", ""}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        known_school();
        put(anna / "orig.jpg", original);
        auto r = sync();
        ASSERT_TRUE(r) << r.error();
        // Proves the preview was on disk before the folder is renamed or deleted; without that,
        // the later check for no fetches would show nothing.
        ASSERT_TRUE(fs::exists(anna / "501.webp"));
        if (c.renamed_to.empty())
            fs::remove_all(anna);
        else
            fs::rename(anna, school / c.renamed_to);
        // For the deleted case this is the old path, which must stay absent; for the renamed case
        // it is the new one.
        const fs::path folder = school / (c.renamed_to.empty() ? "Иванова Анна" : c.renamed_to);
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            // Requests are counted per round, so the first sync's preview download does not spoil
            // the zeros below.
            services.site.clear_requests();
            r = sync();
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(requests_to("/api/cattree_batch"), 0u);
            EXPECT_TRUE(service_push.uploaded_files().empty());
            EXPECT_EQ(cat_requests(), 0u);
            const Manifest m = manifest_at(school);
            ASSERT_EQ(m.teachers.size(), 1u);
            EXPECT_EQ(m.teachers[0].sotr_id, 9u);
            // In the deleted case the record keeps the old dir, although no such folder exists any
            // more.
            EXPECT_EQ(m.teachers[0].dir, file_name_text(folder));
            for (const PhotoRec& p : m.teachers[0].photos)
                EXPECT_EQ(p.state, STATE_SYNCED) << p.photo_id;
            const std::string followed =
                "учитель «Иванова Анна»: папка «Иванова Анна» переименована в «" + c.renamed_to +
                "» — запись следует за ней";
            // The rename is logged in round 0 alone: by round 1 the record already names the new
            // folder, so there is nothing left to follow. A deleted folder must never be reported
            // as renamed.
            EXPECT_EQ(sent.logged(followed), round == 0 && !c.renamed_to.empty())
                << ::testing::PrintToString(sent.logs());
            if (c.renamed_to.empty()) {
                EXPECT_FALSE(fs::exists(folder));
                EXPECT_TRUE(sent.logged("фото 501: папки учителя " + folder.string() +
                                        " нет — превью не скачано, привязка по md5"))
                    << ::testing::PrintToString(sent.logs());
            } else {
                EXPECT_EQ(get(folder / "orig.jpg"), original);
                // The journal holds full paths, so it has to follow the rename as well as the
                // manifest does.
                EXPECT_EQ(read_catalog_journal(root).photos.at("500").file,
                          (folder / "orig.jpg").string());
            }
        }
    }
}

}  // namespace
}  // namespace kev::ops::catalog::test
