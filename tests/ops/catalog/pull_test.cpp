// The pull in merge and overwrite mode: folders found or made, photos bound by name, by MD5
// or by a downloaded preview, and what merge removes once the service no longer lists it.
#include <map>

#include "pull_fixture.h"
#include "util/text.h"

namespace kev::ops::catalog::test {
namespace {

// The five photos take different ways: 77 has a good preview, 78 an address nothing was put at, 79
// bytes that are no picture, 80 a reply with status 500, and 81 no address at all. A preview that
// fails must not fail the pull.
TEST_F(Pull, FromAnEmptyFolderWithPreviewsThatComeOrNot) {
    const std::string good = picture(1);
    catalog.put_file("Москва/77.webp", good);
    catalog.put_file("bad/79.webp", "not a picture");
    catalog.put_reply("err/80.webp", Reply::json("{}", 500));
    catalog.set_cities(one_school(json::array({
        cat_teacher(9, "Иванова  Анна",
                    json::array({cat_photo(77, "m77", 24, 32, "/cat/Москва/77.webp"),
                                 cat_photo(78, "m78", 10, 10, "files/cat/gone/78.webp"),
                                 cat_photo(79, "m79", 10, 10, "//bad/79.webp"),
                                 cat_photo(80, "m80", 10, 10, "/cat/err/80.webp", true),
                                 cat_photo(81, "m81", 10, 10)})),
        cat_teacher(10, "Петров", json::array()),
    })));
    auto r = pull(true);
    ASSERT_TRUE(r) << r.error();
    // All five photos count as added although one preview came, because a photo without a file
    // still gets its record and can be bound by MD5 later.
    EXPECT_EQ(*r, "городов +1, школ +1, учителей +2, фото +5 (скачано превью 1)");
    EXPECT_FALSE(sent.has_done());
    EXPECT_EQ(sent.progress(),
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 5}, {5, 5}}));
    EXPECT_TRUE(sent.logged("фото 78: превью недоступно, привязка по md5"));
    EXPECT_TRUE(sent.logged("фото 80: превью недоступно, привязка по md5"));
    EXPECT_TRUE(
        sent.logged("фото 79: превью не читается как изображение (формат изображения не "
                    "распознан), привязка по md5"));
    // The address listed as "files/cat/gone/78.webp" is requested as "/cat/gone/78.webp", and
    // once: a failed preview is not retried within the same pull.
    EXPECT_EQ(services.site.requests_to("/cat/gone/78.webp").size(), 1u);

    EXPECT_EQ(get(anna / "77.webp"), good);
    for (const char* absent : {"78.webp", "79.webp", "80.webp", "77.webp.tmp", "79.webp.tmp"})
        EXPECT_FALSE(fs::exists(anna / absent)) << absent;
    EXPECT_TRUE(fs::is_directory(school / "Петров"));

    const Manifest m = manifest_at(school);
    EXPECT_EQ(m.city_id, 12u);
    EXPECT_EQ(m.org_id, 340u);
    EXPECT_EQ(m.title, "Школа: №5");
    ASSERT_EQ(m.teachers.size(), 2u);
    // The folder name is sanitised, so the double blank folds into one, while fio keeps the
    // service's spelling.
    EXPECT_EQ(m.teachers[0].dir, "Иванова Анна");
    EXPECT_EQ(m.teachers[0].fio, "Иванова  Анна");
    const PhotoRec* p77 = photo_of(m, 77);
    ASSERT_NE(p77, nullptr);
    EXPECT_EQ(p77->file, "77.webp");
    EXPECT_EQ(p77->orig, "missing");
    EXPECT_EQ(p77->state, "synced");
    EXPECT_EQ(p77->md5, "m77");
    EXPECT_EQ(p77->ph64.size(), 16u);
    EXPECT_EQ(p77->dhash.size(), 64u);
    const PhotoRec* p78 = photo_of(m, 78);
    ASSERT_NE(p78, nullptr);
    EXPECT_EQ(p78->file, "");
    EXPECT_EQ(p78->orig, "missing");
    // No file came for photo 78, so the width can only be the 10 from the service's listing.
    EXPECT_EQ(p78->w, 10u);

    const Journal j = read_catalog_journal(root);
    ASSERT_EQ(j.cities.size(), 1u);
    EXPECT_EQ(j.cities[0].dir, "Москва");
    // The journal keys photos by the id as text and holds the full path, where the manifest record
    // holds just the file name.
    EXPECT_EQ(j.photos.at("77").file, (anna / "77.webp").string());
    EXPECT_EQ(j.photos.at("77").sotr_id, 9u);
    EXPECT_EQ(j.photos.size(), 5u);
    // The photos of an existing city folder live in its own journal file.
    EXPECT_TRUE(decode_city_journal(get(root / "Москва" / JOURNAL_FILE))->photos.contains("77"));

    // A second pull binds the preview by its name and downloads nothing.
    const std::size_t before = cat_requests();
    r = pull(true);
    EXPECT_EQ(*r, "городов +0, школ +0, учителей +0, фото +0 (скачано превью 0)");
    const Manifest second = manifest_at(school);
    const PhotoRec* again = photo_of(second, 77);
    ASSERT_NE(again, nullptr);
    // The first pull wrote "missing" for this photo; now 77.webp is found lying in the folder, and
    // the state says that a preview is all there is.
    EXPECT_EQ(again->orig, "preview_only");
    // Photo 77 is already on disk and 81 has no address, so neither costs a request.
    EXPECT_EQ(cat_requests() - before, 3u);  // 78, 79 and 80 are asked for again
}

TEST_F(Pull, FullSizePhotoIsBoundByMd5UnderAnyName) {
    const std::string full = picture(2, 40, 30);
    put(anna / "a.json", full);  // .json files are never photos
    // Both files have the bytes whose MD5 the service lists, so the extension alone decides
    // between them. The match makes the preview needless, hence zero requests below even though
    // the listing gives an address.
    put(anna / "portrait.jpg", full);
    catalog.set_cities(one_school(json::array({cat_teacher(
        9, "Иванова Анна",
        json::array({cat_photo(5, digest::md5_hex(full), 40, 30, "/cat/x/5.webp", true)}))})));
    auto r = pull(false);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(cat_requests(), 0u);
    const Manifest m = manifest_at(school);
    const PhotoRec* p = photo_of(m, 5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->file, "portrait.jpg");
    EXPECT_EQ(p->orig, "present");
    EXPECT_FALSE(p->ph64.empty());
}

TEST_F(Pull, TeacherFoldersFoundByIdsAndTitles) {
    // Merge gives a folder found by ids the sanitised fio; overwrite keeps its name.
    for (const bool merge : {true, false}) {
        SCOPED_TRACE(merge);
        fs::remove_all(root);
        // The numbers in the name are the school's id and then the teacher's, 340 and 9. The name
        // before them has nothing in common with the fio, so this folder can be found by ids
        // alone.
        fs::create_directories(school / "Фамилия И.О._340_9");
        fs::create_directories(school / "ПЕТРОВ   ПЕТР");
        catalog.set_cities(
            one_school(json::array({cat_teacher(9, "Иванова Анна", json::array()),
                                    cat_teacher(10, "Петров Петр", json::array())})));
        auto r = pull(merge);
        ASSERT_TRUE(r) << r.error();
        const Manifest m = manifest_at(school);
        ASSERT_EQ(m.teachers.size(), 2u);
        EXPECT_EQ(m.teachers[0].dir, merge ? "Иванова Анна" : "Фамилия И.О._340_9");
        EXPECT_EQ(fs::exists(school / "Фамилия И.О._340_9"), !merge);
        // By title only in merge mode (then renamed to the fio's own spelling).
        EXPECT_EQ(m.teachers[1].dir, "Петров Петр");
        // Overwrite does not look for a teacher by title, so it leaves this folder alone and makes
        // "Петров Петр" beside it; merge renames this one instead, and the old spelling
        // disappears.
        EXPECT_EQ(fs::exists(school / "ПЕТРОВ   ПЕТР"), !merge);
    }
}

TEST_F(Pull, SchoolFoldersFoundOrCounted) {
    // A folder named like the sanitised title is taken in both modes, but counted as created
    // only when merge did not find it by its title.
    for (const bool merge : {true, false}) {
        SCOPED_TRACE(merge);
        fs::remove_all(root);
        // Differs from the sanitised title "Лицей №1" in case and in the number of blanks, so it
        // matches after normalising but not as an exact name.
        fs::create_directories(root / "Москва" / "лицей  №1");
        fs::create_directories(root / "Москва" / "Гимназия_12_341");
        catalog.set_cities(
            json::array({cat_city(12, "Москва",
                                  json::array({cat_org(340, "Лицей: №1", json::array()),
                                               cat_org(341, "Гимназия", json::array())}))}));
        auto r = pull(merge);
        ASSERT_TRUE(r) << r.error();
        // The second school is found by its ids in both modes and never adds to the count. The
        // first is found by title in merge; overwrite makes a new "Лицей №1" for it, which is the
        // one school counted.
        EXPECT_EQ(*r, merge ? "городов +0, школ +0, учителей +0, фото +0 (скачано превью 0)"
                            : "городов +0, школ +1, учителей +0, фото +0 (скачано превью 0)");
        EXPECT_EQ(manifest_at(root / "Москва" / "Гимназия_12_341").org_id, 341u);
        // Unlike a teacher's folder, a school's folder found by title keeps its own spelling in
        // merge mode.
        EXPECT_EQ(manifest_at(root / "Москва" / (merge ? "лицей  №1" : "Лицей №1")).org_id, 340u);
    }
}

TEST_F(Pull, MergeRemovesWhatTheServiceDropped) {
    fs::create_directories(school);
    Manifest m{1, "s", 12, 340, "Школа: №5", {}};
    // The service still lists this teacher but none of the photos. The records cover a preview
    // under the service's own name, a photo not sent yet, a path that leaves the folder, a studio
    // file with a service id, and a photo marked as a duplicate.
    m.teachers.push_back(TeacherRec{
        "a",
        9,
        "Иванова Анна",
        "Иванова Анна",
        {photo_rec(55, "55.webp"), photo_rec(0, "new.jpg", "new"), photo_rec(56, "../56.webp"),
         photo_rec(57, "57.jpg"), photo_rec(58, "58.webp", "duplicate_of:1")}});
    m.teachers.push_back(TeacherRec{"b", 20, "Ушла", "Ушла", {photo_rec(1, "1.webp")}});
    m.teachers.push_back(TeacherRec{"c", 21, "Осталась", "Осталась", {}});
    m.teachers.push_back(TeacherRec{"d", 22, "Чужая", "../../outside", {}});
    // Without a service id this teacher was never on the service, so its absence from the listing
    // does not mean it was dropped.
    m.teachers.push_back(TeacherRec{"e", std::nullopt, "Своя", "Своя", {}});
    ASSERT_TRUE(write_manifest(school, m));
    for (const char* f : {"55.webp", "new.jpg", "57.jpg", "58.webp"})
        put(anna / f, "x");
    // This is where "../56.webp" leads from the teacher's folder. Deleting by the recorded name
    // without checking it would remove this file.
    put(school / "56.webp", "outside the teacher folder");
    put(school / "Ушла" / "1.webp", "x");
    // No record mentions this file, so it counts as the studio's and keeps the folder in place.
    put(school / "Осталась" / "orig.jpg", "x");
    put(tmp.path() / "outside" / "keep.webp", "x");
    Journal j;
    // Of the four cities the service lists just 12. City 13 has an empty folder, which goes; 14
    // has a folder with a file in it, which stays; 15 has no folder.
    j.cities = {CityDir{"Москва", 12, "m", "Москва"}, CityDir{"Пусто", 13, "p", "Пусто"},
                CityDir{"Полно", 14, "f", "Полно"}, CityDir{"", 15, "e", "Без папки"}};
    j.photos["55"] = JournalPhoto{};
    ASSERT_TRUE(write_catalog_journal(root, j));
    fs::create_directories(root / "Пусто");
    put(root / "Полно" / "notes.txt", "x");

    catalog.set_cities(one_school(json::array({cat_teacher(9, "Иванова Анна", json::array())})));
    auto r = pull(true);
    ASSERT_TRUE(r) << r.error();

    EXPECT_TRUE(sent.logged("фото 55 снято с сервера — запись убрана"));
    EXPECT_TRUE(sent.logged("учитель «Ушла» снят с сервера — папка убрана"));
    EXPECT_TRUE(sent.logged("фото 57 снято с сервера — 57.jpg не отправляется снова"));
    EXPECT_TRUE(
        sent.logged("учитель «Осталась» снят с сервера — не отправляется, пока вы не "
                    "перенесёте фото в другого учителя"));
    EXPECT_FALSE(fs::exists(anna / "55.webp"));
    EXPECT_TRUE(fs::exists(anna / "new.jpg"));
    EXPECT_TRUE(fs::exists(anna / "57.jpg"));  // only the service's "{id}.webp" is deleted
    EXPECT_TRUE(fs::exists(school / "56.webp"));
    EXPECT_FALSE(fs::exists(school / "Ушла"));
    EXPECT_TRUE(fs::exists(school / "Осталась" / "orig.jpg"));
    EXPECT_TRUE(fs::exists(tmp.path() / "outside" / "keep.webp"));
    EXPECT_FALSE(fs::exists(root / "Пусто"));
    EXPECT_TRUE(fs::exists(root / "Полно" / "notes.txt"));
    EXPECT_TRUE(fs::exists(root));

    // The teacher whose folder keeps the studio's photo keeps its record, and so does the
    // studio's photo the service no longer lists: neither goes up again.
    const Manifest after = manifest_at(school);
    // Of five teachers, "Ушла" and the one whose dir points outside lose their records. For the
    // latter nothing on disk is touched, as keep.webp shows.
    ASSERT_EQ(after.teachers.size(), 3u);
    EXPECT_EQ(after.teachers[1].fio, "Осталась");
    EXPECT_EQ(after.teachers[1].sotr_id, 21u);
    EXPECT_EQ(after.teachers[2].fio, "Своя");
    std::vector<std::pair<std::uint64_t, std::string>> ids;
    for (const PhotoRec& p : after.teachers[0].photos)
        ids.emplace_back(p.photo_id, p.state);
    // Records 55 and 56 are gone, the second without its file being deleted. 57 keeps its record
    // with a new state, because without one the file would look like a new photo. The unsent photo
    // and the duplicate stay as they were.
    EXPECT_EQ(ids, (std::vector<std::pair<std::uint64_t, std::string>>{
                       {0, "new"}, {57, "removed_by_service"}, {58, "duplicate_of:1"}}));
    const Journal back = read_catalog_journal(root);
    EXPECT_FALSE(back.photos.contains("55"));
    // City 14 leaves the journal although its folder stays on disk.
    ASSERT_EQ(back.cities.size(), 1u);
    EXPECT_EQ(back.cities[0].city_id, 12u);
}

TEST_F(Pull, ATeacherTheServiceDroppedTakesOnlyItsOwnPreviewsWithIt) {
    // Photo 70 is the restore's preview of the dropped teacher; everything else in the folder
    // is the studio's, whatever its name says.
    struct Case {
        const char* name;
        std::vector<std::string> files;  // besides 70.webp
        bool subfolder;
        bool folder_goes;
    };
    // The folder goes only when nothing but recorded previews was in it. 71.webp has the form of a
    // service preview, but no record names it, so it is kept; an empty subfolder is enough to keep
    // the folder too.
    const Case cases[] = {
        {"only the restore's preview", {}, false, true},
        {"the studio's webp", {"Портрет_финал.webp"}, false, false},
        {"the studio's notes", {"заметки.json"}, false, false},
        {"a webp named like a photo it has no record of", {"71.webp"}, false, false},
        {"the studio's notes and webp", {"Портрет_финал.webp", "заметки.json"}, false, false},
        {"a subfolder", {}, true, false},
    };
    const fs::path gone = school / "Ушёл";
    const std::string kept_line =
        "учитель «Ушёл» снят с сервера — не отправляется, пока вы не "
        "перенесёте фото в другого учителя";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty root, or files kept by the case before would hold the
        // folder in place.
        fs::remove_all(root);
        fs::create_directories(school);
        Manifest m{1, "s", 12, 340, "Школа: №5", {}};
        m.teachers.push_back(TeacherRec{"a", 9, "Иванова Анна", "Иванова Анна", {}});
        m.teachers.push_back(TeacherRec{"u", 20, "Ушёл", "Ушёл", {photo_rec(70, "70.webp")}});
        ASSERT_TRUE(write_manifest(school, m));
        put(gone / "70.webp", "preview");
        for (const std::string& f : c.files)
            put(gone / f, "studio's " + f);
        if (c.subfolder)
            fs::create_directories(gone / "финал");
        catalog.set_cities(
            one_school(json::array({cat_teacher(9, "Иванова Анна", json::array())})));

        // A second run finds the folder as the first left it.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            auto r = pull(true);
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(fs::exists(gone), !c.folder_goes);
            for (const std::string& f : c.files)
                EXPECT_EQ(get(gone / f), "studio's " + f);
            EXPECT_EQ(fs::exists(gone / "финал"), c.subfolder);
            // The recorded preview is deleted even where the folder has to stay.
            EXPECT_FALSE(fs::exists(gone / "70.webp"));  // the photo is gone from the service
            // A folder that stays keeps the teacher's record, which the push passes over.
            ASSERT_EQ(manifest_at(school).teachers.size(), c.folder_goes ? 1u : 2u);
            // When the folder goes, the teacher's record goes with it, so the second run has
            // nothing left to report. A kept teacher is still in the manifest and is reported in
            // both rounds.
            if (round == 0 || !c.folder_goes) {
                EXPECT_TRUE(sent.logged(
                    c.folder_goes ? "учитель «Ушёл» снят с сервера — папка убрана" : kept_line))
                    << ::testing::PrintToString(sent.logs());
            }
        }
    }
}

// The catalog is left without cities here, so the school itself is not listed either. Merge must
// still treat its teacher as dropped, while overwrite must leave the manifest equal to what was
// written.
TEST_F(Pull, EmptyServerCatalogInBothModes) {
    fs::create_directories(school);
    Manifest m{1, "s", 12, 340, "Ш", {}};
    m.teachers.push_back(TeacherRec{"a", 9, "И", "И", {photo_rec(1, "1.webp")}});
    ASSERT_TRUE(write_manifest(school, m));
    put(school / "И" / "1.webp", "x");

    auto r = pull(false);
    EXPECT_EQ(*r, "городов +0, школ +0, учителей +0, фото +0 (скачано превью 0)");
    // With no photos to count the total is given as 1, not 0, and no closing step follows.
    EXPECT_EQ(sent.progress(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1}}));
    EXPECT_EQ(manifest_at(school), m);  // overwrite removes nothing

    r = pull(true);
    ASSERT_TRUE(r);
    EXPECT_TRUE(manifest_at(school).teachers.empty());
    EXPECT_FALSE(fs::exists(school / "И"));
}

TEST_F(Pull, ItemsWithoutIdsAreSkipped) {
    fs::create_directories(school);
    Manifest m{1, "s", 12, 340, "Школа: №5", {}};
    m.teachers.push_back(
        TeacherRec{"a", 9, "Иванова Анна", "Иванова Анна", {photo_rec(0, "mine.jpg", "new")}});
    ASSERT_TRUE(write_manifest(school, m));
    // An id of 0 stands for none. The city without an id holds a school that does have one, and
    // skipping the city must skip the school with it.
    catalog.set_cities(json::array({
        cat_city(0, "Нигде", json::array({cat_org(1, "x", json::array())})),
        cat_city(12, "Москва",
                 json::array(
                     {cat_org(0, "Безымянная", json::array()),
                      cat_org(340, "Школа: №5",
                              json::array({cat_teacher(0, "Никто", json::array()),
                                           cat_teacher(9, "Иванова Анна",
                                                       json::array({cat_photo(0, "", 1, 1)}))}))})),
    }));
    auto r = pull(true);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(sent.logged("город «Нигде» пришёл без id — пропущен"));
    EXPECT_TRUE(sent.logged("школа «Безымянная» пришла без id — пропущена"));
    EXPECT_TRUE(sent.logged("учитель «Никто» пришёл без id — пропущен"));
    EXPECT_TRUE(sent.logged("фото без id у учителя «Иванова Анна» — пропущено"));
    EXPECT_FALSE(fs::exists(root / "Нигде"));
    // The local photo waiting to be sent keeps its state.
    const Manifest after = manifest_at(school);
    // The local photo waiting to be sent also has id 0. If the listed photo without an id were
    // matched by id, it would take over this record.
    const PhotoRec* mine = photo_of(after, 0);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->state, "new");
    EXPECT_EQ(mine->file, "mine.jpg");
}

TEST_F(Pull, ControlCharactersOfServiceNamesAreEscapedInLogLines) {
    // The first string is the terminal sequence that clears the screen. The NUL is built from a
    // count and a character, since a plain "\0" literal would convert to an empty string.
    const std::string esc = "\x1b[2J", bel = "\a", nul(1, '\0');
    fs::create_directories(school);
    Manifest m{1, "s", 12, 340, "Школа: №5", {}};
    // This name reaches the log from the manifest on disk and not from the listing, so names from
    // both sources are covered. The folder itself has a plain name.
    m.teachers.push_back(TeacherRec{"g", 8, "Ушла" + esc, "Ушла", {photo_rec(1, "1.webp")}});
    ASSERT_TRUE(write_manifest(school, m));
    put(school / "Ушла" / "1.webp", "x");
    catalog.set_cities(json::array({
        cat_city(0, "Город" + esc, json::array()),
        cat_city(12, "Москва",
                 json::array(
                     {cat_org(0, "Школа" + bel, json::array()),
                      cat_org(340, "Школа: №5",
                              json::array({cat_teacher(0, "Никто" + nul, json::array()),
                                           cat_teacher(9, "Анна" + bel,
                                                       json::array({cat_photo(0, "", 1, 1)}))}))})),
    }));
    auto r = pull(true);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(sent.logged("город «Город\\x1b[2J» пришёл без id — пропущен"));
    EXPECT_TRUE(sent.logged("школа «Школа\\x07» пришла без id — пропущена"));
    EXPECT_TRUE(sent.logged("учитель «Никто\\x00» пришёл без id — пропущен"));
    EXPECT_TRUE(sent.logged("фото без id у учителя «Анна\\x07» — пропущено"));
    EXPECT_TRUE(sent.logged("учитель «Ушла\\x1b[2J» снят с сервера — папка убрана"));
    // Escaping leaves a line without control characters unchanged, so equality shows that none got
    // through, also in lines not named above.
    for (const std::string& line : sent.logs())
        EXPECT_EQ(line, text::escape_controls(line));
}

TEST_F(Pull, UnsafeNamesFromFilesStayInside) {
    // A journal city dir and a teacher dir that point outside are not followed.
    Journal j;
    // This path, taken from root, and the teacher's "../../../evil", taken from the school folder,
    // name the same place beside root, so one check below covers both.
    j.cities = {CityDir{"../evil", 12, "m", "Москва"}};
    ASSERT_TRUE(write_catalog_journal(root, j));
    fs::create_directories(school);
    Manifest m{1, "s", 12, 340, "Школа: №5", {}};
    m.teachers.push_back(TeacherRec{"a", 9, "Иванова Анна", "../../../evil", {}});
    ASSERT_TRUE(write_manifest(school, m));
    fs::create_directories(anna);
    catalog.put_file("p/3.webp", picture(3));
    catalog.set_cities(one_school(json::array({cat_teacher(
        9, "Иванова Анна", json::array({cat_photo(3, "", 24, 32, "/cat/p/3.webp")}))})));
    auto r = pull(true);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(fs::exists(tmp.path() / "evil"));
    // With the recorded names refused, the city and the teacher are found by their titles, and the
    // preview lands in the folder made above.
    EXPECT_TRUE(fs::exists(anna / "3.webp"));
}

TEST_F(Pull, CatalogFileNamesFromTheServiceMakeNoFolders) {
    // Cities, a school and a teacher titled like the catalog's own files; each run, and the
    // runs after the service renames them, must still read and write the journal and
    // manifests.
    const auto photo = [](std::uint64_t id) { return json::array({cat_photo(id, "", 24, 32)}); };
    // The titles vary the reserved names by letter case and by the ".tmp" ending. A folder under
    // one of them would stand where the pull has to write its journal, manifest or temporary file.
    catalog.set_cities(json::array(
        {cat_city(
             1, "catalog_journal.json",
             json::array({cat_org(10, "catalog.json",
                                  json::array({cat_teacher(100, "catalog.json", photo(1))}))})),
         cat_city(
             2, "Catalog_Journal.JSON.tmp",
             json::array({cat_org(
                 20, "Школа", json::array({cat_teacher(200, "catalog.json.tmp", photo(2))}))}))}));
    // The second merge meets the folders the first one made under substitute names, and overwrite
    // then meets them again. Each run has to find them instead of making more, which the counts of
    // 2 after the loop confirm.
    for (bool merge : {true, true, false}) {
        auto r = restore(merge);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(fs::is_regular_file(root / JOURNAL_FILE));
        for (const CatalogOrgFolder& f : find_catalog_org_folders(root)) {
            EXPECT_TRUE(fs::is_regular_file(f.org_dir / MANIFEST_FILE)) << f.org_dir;
            EXPECT_TRUE(fs::is_regular_file(f.city_dir / JOURNAL_FILE)) << f.city_dir;
        }
    }
    EXPECT_EQ(find_catalog_org_folders(root).size(), 2u);
    EXPECT_EQ(read_catalog_journal(root).cities.size(), 2u);
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = e.path().filename().string();
        // rfind with position 0 tests for a prefix. Files may begin with "catalog", since the
        // journal and the manifests do; folders may not, in any letter case.
        EXPECT_FALSE(e.is_directory() && text::ascii_lower(name).rfind("catalog", 0) == 0)
            << e.path();
    }
    catalog.edit_reply([](json& reply) {
        reply["cities"][0]["title"] = "Москва";
        reply["cities"][0]["orgs"][0]["teachers"][0]["fio"] = "Иванова Анна";
    });
    auto r = restore(true);
    ASSERT_TRUE(r) << r.error();
    // The renamed city is recognised by its id 1, so its entry is updated; taken for a new city it
    // would be the third.
    EXPECT_EQ(read_catalog_journal(root).cities.size(), 2u);
}

TEST_F(Pull, FailuresStopThePull) {
    // The second school's catalog.json cannot be replaced: the first stays written, the
    // journal is not, and nothing the service dropped goes before the whole pull has been made
    // (the journal still lists it).
    fs::create_directories(root / "Москва" / "Б" / MANIFEST_FILE);
    const fs::path first = root / "Москва" / "А";
    put(first / "Т" / "7.webp", "x");
    ASSERT_TRUE(write_manifest(
        first,
        Manifest{1, "a", 12, 1, "А", {TeacherRec{"t", 5, "Т", "Т", {photo_rec(7, "7.webp")}}}}));
    catalog.set_cities(json::array(
        {cat_city(12, "Москва",
                  json::array({cat_org(1, "А", json::array()), cat_org(2, "Б", json::array())}))}));
    auto r = pull(true);
    ASSERT_FALSE(r);
    // Just the start of the message is compared, because what follows the path is not fixed by the
    // test.
    EXPECT_EQ(
        r.error().rfind("переименование " + (root / "Москва" / "Б" / MANIFEST_FILE).string(), 0),
        0u)
        << r.error();
    EXPECT_EQ(manifest_at(first).org_id, 1u);
    // Teacher 5 is no longer listed, yet the record and the preview are both still there: a merge
    // that deleted while going through the schools would have lost them before the second school
    // failed.
    ASSERT_EQ(manifest_at(first).teachers.size(), 1u);
    EXPECT_TRUE(fs::exists(first / "Т" / "7.webp"));
    EXPECT_FALSE(fs::exists(root / JOURNAL_FILE));

    fs::remove_all(root);
    // With a plain file in root's place no folder can be made under it, so the pull fails at its
    // first city, before any school.
    put(root, "a file where the catalog folder should be");
    r = pull(true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("создать город: ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace kev::ops::catalog::test
