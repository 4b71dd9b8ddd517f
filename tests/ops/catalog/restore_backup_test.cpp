// The overwrite restore's backups: the old files set aside beside themselves, never replaced,
// and all of them put back when the restore fails.
#include "pull_fixture.h"

namespace kev::ops::catalog::test {
namespace {

TEST_F(Pull, OverwriteRestoreKeepsBackupsAndFilesOnDisk) {
    put(root / "Москва" / "Старая" / MANIFEST_FILE, "{broken");
    fs::create_directories(anna);
    Manifest m{1, "s", 12, 340, "Школа: №5", {}};
    m.teachers.push_back(TeacherRec{"a", 9, "Иванова Анна", "Иванова Анна", {}});
    ASSERT_TRUE(write_manifest(school, m));
    Journal j;
    j.cities = {CityDir{"Москва", 12, "m", "Москва"}};
    ASSERT_TRUE(write_catalog_journal(root, j));
    const std::string old_manifest = get(school / MANIFEST_FILE);
    const std::string old_journal = get(root / JOURNAL_FILE);
    const std::string full = picture(4);
    put(anna / "x.jpg", full);

    catalog.set_cities(one_school(json::array({cat_teacher(
        9, "Иванова Анна", json::array({cat_photo(4, digest::md5_hex(full), 24, 32)}))})));
    auto r = restore(false);
    ASSERT_TRUE(r) << r.error();
    // Found again through the city file and the sanitised title; the teacher starts anew.
    EXPECT_EQ(*r, "городов +0, школ +1, учителей +1, фото +1 (скачано превью 0)");
    EXPECT_EQ(get(school / "catalog.json.bak"), old_manifest);
    EXPECT_EQ(get(root / "catalog_journal.json.bak"), old_journal);
    EXPECT_EQ(get(root / "Москва" / "Старая" / MANIFEST_FILE), "{broken");
    const Manifest restored = manifest_at(school);
    const PhotoRec* x = photo_of(restored, 4);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->file, "x.jpg");

    catalog.set_reply(json::parse(R"({"cities":"нет"})"));
    EXPECT_EQ(restore(true).error(), "getcat: нет поля cities");
}

TEST_F(Pull, AFailedOverwriteRestorePutsEverythingBackAndNoBackupIsEverReplaced) {
    // Two schools and the journal, as the studio has them.
    const fs::path a = root / "Москва" / "А";
    const fs::path b = root / "Москва" / "Б";
    fs::create_directories(a);
    fs::create_directories(b);
    ASSERT_TRUE(write_manifest(a, Manifest{1, "ra", 12, 1, "А", {}}));
    ASSERT_TRUE(write_manifest(b, Manifest{1, "rb", 12, 2, "Б", {}}));
    Journal j;
    j.cities = {CityDir{"Москва", 12, "m", "Москва"}};
    ASSERT_TRUE(write_catalog_journal(root, j));
    const std::map<fs::path, std::string> original = {
        {a / MANIFEST_FILE, get(a / MANIFEST_FILE)},
        {b / MANIFEST_FILE, get(b / MANIFEST_FILE)},
        {root / JOURNAL_FILE, get(root / JOURNAL_FILE)}};
    auto bak = [](const fs::path& file, const char* tail) {
        fs::path p = file;
        p += tail;
        return p;
    };
    catalog.set_cities(json::array(
        {cat_city(12, "Москва",
                  json::array({cat_org(1, "А", json::array()), cat_org(2, "Б", json::array())}))}));

    // The pull writes А's catalog.json, then cannot write Б's (as on a full disk).
    fs::create_directories(b / "catalog.json.tmp");
    auto r = restore(false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("запись " + (b / MANIFEST_FILE).string(), 0), 0u) << r.error();
    EXPECT_TRUE(sent.logged("прежние файлы каталога возвращены на место"));
    for (const auto& [file, bytes] : original) {
        EXPECT_EQ(get(file), bytes) << file;
        EXPECT_FALSE(fs::exists(bak(file, ".bak"))) << file;
    }

    // Run again once the disk is free: the backups hold the studio's files.
    fs::remove(b / "catalog.json.tmp");
    r = restore(false);
    ASSERT_TRUE(r) << r.error();
    std::map<fs::path, std::string> second;
    for (const auto& [file, bytes] : original) {
        EXPECT_EQ(get(bak(file, ".bak")), bytes) << file;
        second[file] = get(file);
    }
    // A third run keeps them and numbers its own.
    r = restore(false);
    ASSERT_TRUE(r) << r.error();
    for (const auto& [file, bytes] : original) {
        EXPECT_EQ(get(bak(file, ".bak")), bytes) << file;
        EXPECT_EQ(get(bak(file, ".2.bak")), second[file]) << file;
    }

    // Whatever a failing pull wrote gives way to the files it set aside.
    std::map<fs::path, std::string> before;
    for (const auto& [file, bytes] : original)
        before[file] = get(file);
    r = run([&](const OpSender& s) {
        return restore_over(root, s, [&]() -> CatalogText {
            put(a / MANIFEST_FILE, "half-written");
            return fail(std::string("запись: на диске нет места"));
        });
    });
    ASSERT_FALSE(r);
    for (const auto& [file, bytes] : before) {
        EXPECT_EQ(get(file), bytes) << file;
        EXPECT_FALSE(fs::exists(bak(file, ".3.bak"))) << file;
    }
}

}  // namespace
}  // namespace kev::ops::catalog::test
