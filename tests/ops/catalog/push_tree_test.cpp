// The tree rows of the push: which folders become rows, the one cattree_batch request, the ids
// of the reply written back, and the quota and reply failures.
#include <fmt/format.h>

#include "push_fixture.h"
#include "util/text.h"

namespace kev::ops::catalog::test {
namespace {

using nlohmann::json;
using standin::Reply;

using PushTree = PushFixture;

// Checks the naming rules on plain strings, without a catalog on disk. A stem yields a pair, the
// name to show and a lower-case form of it, or nothing when no teacher can be read from it.
TEST(PushNames, TeacherNameFromStemAndCatalogImages) {
    struct Case {
        const char* stem;
        std::optional<std::string> name;
    };
    // Underscores, hyphens, dots and spaces separate words, and a number at the end is dropped, so
    // Другая_Фамилия_1 and Другая-Фамилия give one name. A stem that is only a number keeps it, as
    // 001 does. The word catalog in any case, with or without a number, names no teacher, and
    // neither do bare separators.
    const Case cases[] = {
        {"Другая_Фамилия_1", "Другая Фамилия"},
        {"Другая-Фамилия", "Другая Фамилия"},
        {"001", "001"},
        {"Иванова.Анна 12", "Иванова Анна"},
        {"catalog", std::nullopt},
        {"CATALOG_2", std::nullopt},
        {"___", std::nullopt},
        {"a:?", "a"},
    };
    for (const Case& c : cases) {
        const auto got = teacher_name_from_stem(c.stem);
        EXPECT_EQ(got ? std::optional(got->first) : std::nullopt, c.name) << c.stem;
    }
    EXPECT_EQ(teacher_name_from_stem("Фамилия_ИМЯ")->second, "фамилия имя");
    // A listed name is judged by the extension std::filesystem gives it.
    for (const char* name : {"B.JPeG", "x.png", "x.webp", "jpg", ".jpg", "..jpg", "a.", "a.jpg.",
                             "a.tar.PNG", "Фото.Jpg", "x.jpgx"}) {
        // The expected value is computed the way the standard library splits names: .jpg is a
        // hidden file without an extension, ..jpg has the extension .jpg, and a.jpg. ends in a
        // bare dot.
        const std::string ext = kev::text::ascii_lower(fs::path(name).extension().string());
        const bool expected = ext == ".jpg" || ext == ".jpeg" || ext == ".png";
        EXPECT_EQ(is_catalog_image_name(name), expected) << name;
        EXPECT_EQ(is_catalog_image(fs::path("a") / name), expected) << name;
    }
    // Two fixed answers besides the computed ones, so that a mistake in the calculation above
    // cannot agree with the same mistake in the code.
    EXPECT_TRUE(is_catalog_image_name("B.JPeG"));
    EXPECT_FALSE(is_catalog_image_name(".jpg"));
}

TEST_F(PushTree, NewFoldersBecomeRowsAndTakeTheirIds) {
    known_school();
    // A known school whose every folder and photo has a record sends nothing.
    put(anna / "a.jpg", picture(1));
    Manifest known = manifest_at(school);
    known.teachers[0].photos.push_back(photo_rec(300, "a.jpg"));
    ASSERT_TRUE(write_manifest(school, known));
    // A school without catalog.json, a teacher folder and loose photos; a city the journal
    // does not know, without schools; a plain file at the root.
    const fs::path fresh = city / "Школа 17";
    fs::create_directories(fresh / "Петров Пётр");
    put(fresh / "Другая_Фамилия_1.jpg", picture(2));
    put(fresh / "Другая-Фамилия.png", picture(3));
    put(fresh / "001.jpg", picture(4));
    put(fresh / "catalog.png", picture(5));
    put(fresh / "___.jpg", picture(6));
    put(fresh / "notes.txt", "x");
    fs::create_directories(root / "Новгород");
    put(root / "readme.txt", "x");

    auto r = push();
    ASSERT_TRUE(r) << r.error();
    const auto bodies = service_push.tree_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    const json& rows = bodies[0];
    ASSERT_EQ(rows.size(), 2u) << rows.dump();
    // A city that the journal does not know goes with a null id, and it goes even though it has no
    // schools.
    EXPECT_EQ(rows[0]["city"], json({{"id", nullptr}, {"title", "Новгород"}}));
    // A new city gets a generated local_ref of 36 characters, while Тверь below goes under the one
    // stored in the journal.
    EXPECT_EQ(rows[0]["local_ref"].get<std::string>().size(), 36u);
    EXPECT_EQ(rows[0]["orgs"], json::array());
    EXPECT_EQ(rows[1]["local_ref"], "ref-city");
    EXPECT_EQ(rows[1]["city"], json({{"id", 69}, {"title", "Тверь"}}));
    // Гимназия №5 is left out because its folders and photo have records with ids. Тверь is
    // present only as the parent of the new school.
    ASSERT_EQ(rows[1]["orgs"].size(), 1u);
    const json& org = rows[1]["orgs"][0];
    EXPECT_EQ(org["id"], nullptr);
    EXPECT_EQ(org["title"], "Школа 17");
    std::vector<std::string> fios;
    for (const json& t : org["teachers"])
        fios.push_back(t["fio"]);
    // Teachers with a folder come first, then those read from loose photos. The two spellings of
    // Другая Фамилия merge into one, and catalog.png, ___.jpg and notes.txt yield nobody.
    EXPECT_EQ(fios, (std::vector<std::string>{"Петров Пётр", "001", "Другая Фамилия"}));

    // The new manifest took the ids of the reply; the loose photos went up under them.
    const Manifest m = manifest_at(fresh);
    // The manifest holds the same local_ref that was sent, as that is what ties a row of the reply
    // to its record.
    EXPECT_EQ(org["local_ref"], m.local_ref);
    EXPECT_EQ(m.city_id, 69u);
    EXPECT_NE(m.org_id, 0u);
    EXPECT_EQ(m.title, "Школа 17");
    ASSERT_EQ(m.teachers.size(), 3u);
    for (const TeacherRec& t : m.teachers)
        EXPECT_TRUE(t.sotr_id) << t.fio;
    // An empty dir stands for a teacher whose photos lie loose in the school folder.
    EXPECT_EQ(m.teachers[1].dir, "");
    EXPECT_EQ(m.teachers[0].dir, "Петров Пётр");
    EXPECT_EQ(m.teachers[2].photos.size(), 2u);
    // The one city is Новгород. Three photos went up, 001 and the two of Другая Фамилия; the
    // folder of Петров Пётр is empty.
    EXPECT_EQ(*r, "создано: городов 1, школ 1, учителей 3; фото отправлено 3 (новых 3)");

    // Next time only the city that the pull has not bound yet goes again.
    r = push();
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(service_push.tree_bodies().size(), 2u);
    const json again = service_push.tree_bodies()[1];
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]["city"]["title"], "Новгород");
    // The reference of an unbound city is not kept between runs, so a new one is made each time.
    // Code must not rely on it to recognise the city later.
    EXPECT_NE(again[0]["local_ref"], rows[0]["local_ref"]);
    EXPECT_EQ(service_push.upload_bodies().size(), 1u);
}

TEST_F(PushTree, ReplyRowsApplyAlikeInEitherShape) {
    for (bool wrapped : {true, false}) {
        SCOPED_TRACE(wrapped);
        fs::remove_all(root);
        Journal j;
        j.cities.push_back(CityDir{"Тверь", 0, "c-1", "Тверь"});
        fs::create_directories(root / "Тверь");
        ASSERT_TRUE(write_catalog_journal(root, j));
        for (const char* name : {"A", "B"}) {
            fs::create_directories(city / name);
            Manifest m{1, std::string("org-") + name, 0, 0, name, {}};
            // Both schools hold a teacher with the same local_ref, so the single teacher row of
            // the reply has to reach two manifests.
            m.teachers.push_back(TeacherRec{"t-shared", std::nullopt, "Общий", "Общий", {}});
            ASSERT_TRUE(write_manifest(city / name, m));
        }
        // The rows mix usable and useless ones. An id of 0, an id given as text and a negative id
        // are all refused, so school A stays without one. The row for B comes twice, one local_ref
        // matches nothing, one kind is unknown, and the last element is not even an object; none
        // of these may stop the rows around it.
        const json rows = json::array({
            {{"kind", "teacher"}, {"local_ref", "t-shared"}, {"id", 31}},
            {{"kind", "org"}, {"local_ref", "org-A"}, {"id", 0}},
            {{"kind", "org"}, {"local_ref", "org-A"}, {"id", "15"}},
            {{"kind", "org"}, {"local_ref", "org-A"}, {"id", -3}},
            {{"kind", "org"}, {"local_ref", "org-B"}, {"id", 88}},
            {{"kind", "org"}, {"local_ref", "org-B"}, {"id", 88}},
            {{"kind", "city"}, {"local_ref", "c-1"}, {"id", 12}},
            {{"kind", "city"}, {"local_ref", "nowhere"}, {"id", 13}},
            {{"kind", "bogus"}, {"local_ref", "org-A"}, {"id", 5}},
            7,
        });
        const json reply = wrapped ? json{{"rows", rows}} : rows;
        service_push.script_tree(
            [reply](const json&, std::size_t) { return Reply::json(reply.dump()); });
        auto r = push();
        ASSERT_TRUE(r) << r.error();
        // The counts follow from the rows. Both city rows count, even the one without a local
        // record; B counts once despite its repeated row; the one teacher row fills two records.
        EXPECT_EQ(*r, "создано: городов 2, школ 1, учителей 2; фото отправлено 0 (новых 0)");
        EXPECT_EQ(manifest_at(city / "A").org_id, 0u);
        EXPECT_EQ(manifest_at(city / "B").org_id, 88u);
        EXPECT_EQ(manifest_at(city / "B").city_id, 0u);  // the journal city had no id yet
        for (const char* name : {"A", "B"})
            EXPECT_EQ(manifest_at(city / name).teachers[0].sotr_id, 31u);
        EXPECT_EQ(read_catalog_journal(root).cities.at(0).city_id, 12u);
    }
}

TEST_F(PushTree, TeachersQuotaDecidesBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        json rights;  // absent: no album id
        json lr;
        bool runs;
        std::string tail;
    };
    const json none;
    // The rights of the album are asked first and /api/lr/status only when there is no album or
    // the rights fail. A limit that is used up, 5 of 5 or 9 of 3, refuses the push. Where a quota
    // leaves room, the rest is named in the summary: 10 − 2 gives 8, and a limit of 7 with no used
    // value gives 7. No limit, or no answer at all, lets the push run.
    const Case cases[] = {
        {"rights exhausted", {{"teachers", {{"limit", 5}, {"used", 5}}}}, none, false, ""},
        {"rights fail, lr over", nullptr, {{"teachers", {{"limit", 3}, {"used", 9}}}}, false, ""},
        {"empty rights, lr not asked", json::object(), {{"teachers", {{"limit", 0}}}}, true, ""},
        {"lr partly free",
         "no album",
         {{"teachers", {{"limit", 10}, {"used", 2}}}, {"cat_photos", {{"limit", 7}}}},
         true,
         "; доступно: учителя 8, фото каталога 7"},
        {"lr without limit", "no album", {{"teachers", {{"used", 2}}}}, true, ""},
        {"lr fails", "no album", nullptr, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        // The new school has no teachers, so the refusal depends on the quota alone and not on
        // whether the push would create any.
        fs::create_directories(city / "Новая школа");
        services.site.clear_requests();
        std::optional<std::uint64_t> album;
        // A string in place of the rights marks the cases that run without an album id. Null is
        // different: there the album is given and its rights request fails.
        if (!c.rights.is_string()) {
            album = 7;
            service_push.set_rights_quota(7, c.rights);
        }
        service_push.set_lr_quota(c.lr);
        auto r = push(album);
        if (!c.runs) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(),
                      "квота создания учителей исчерпана — сначала синхронизация с сервером");
            // No manifest and no tree request: the quota is checked before the walk, which would
            // otherwise have written a record for the new school.
            EXPECT_FALSE(fs::exists(city / "Новая школа" / MANIFEST_FILE));
            EXPECT_EQ(requests_to("/api/cattree_batch"), 0u);
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r,
                  "создано: городов 1, школ 1, учителей 0; фото отправлено 0 (новых 0)" + c.tail);
        // empty() is true for null as well, but the null case was refused above, so only the empty
        // object gets here. Its lr quota has a limit of 0 and would have refused the push had it
        // been asked.
        if (album && c.rights.empty()) {
            EXPECT_EQ(requests_to("/api/lr/status"), 0u);
        }
    }
}

TEST_F(PushTree, FailedOrUnreadableTreeRepliesKeepTheRecordsWithoutIds) {
    known_school();
    fs::create_directories(school / "Новый Учитель");
    put(anna / "a.jpg", picture(1));

    // An HTTP failure of the tree request ends the push with an error, before any photo is sent.
    // The replies in the cases below arrive with a good status and only cost that one request.
    service_push.script_tree(
        [](const json&, std::size_t) { return Reply::json(R"({"error":"упал"})", 500); });
    auto r = push();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cattree_batch: сервер ответил 500: упал");
    EXPECT_EQ(manifest_at(school).teachers.size(), 2u);  // the walk's record stays, without id
    EXPECT_EQ(requests_to("/api/upload_teacher_photos"), 0u);

    struct Case {
        Reply reply;
        std::string log;
    };
    const std::string unreadable =
        "cattree_batch: ответ сервера не читается — новые записи остались без id и уйдут при "
        "следующей синхронизации";
    // The first three lack a usable rows array: no JSON, no rows field, and rows that is an
    // object. The last is a proper message from the server, which is logged in its own words.
    const Case cases[] = {
        {Reply::text("<html>oops</html>"), unreadable},
        {Reply::json(R"({"ok":1})"), unreadable},
        {Reply::json(R"({"rows":{"kind":"teacher"}})"), unreadable},
        {Reply::json(R"({"error":"нельзя"})"), "сервер: нельзя"},
    };
    std::size_t calls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        service_push.script_tree([reply = c.reply](const json&, std::size_t) { return reply; });
        r = push();
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(sent.logged(c.log));
        // Only the first round has a photo to send, as a.jpg has its record afterwards. The one
        // unanswered request in the summary is the tree request itself, so it appears in each
        // round.
        EXPECT_EQ(*r, fmt::format("создано: городов 0, школ 0, учителей 0; фото отправлено {} "
                                  "(новых {}); пакетов без ответа сервера 1",
                                  calls == 0 ? 1 : 0, calls == 0 ? 1 : 0));
        const Manifest m = manifest_at(school);
        ASSERT_EQ(m.teachers.size(), 2u);
        EXPECT_FALSE(m.teachers[1].sotr_id);
        // The photo half runs on for the teachers that have ids.
        EXPECT_EQ(anna_rec(m).photos.size(), 1u);
        ++calls;
    }
}

// A manifest that cannot take the ids of the reply says so in the log; the push carries on and
// the record, still without its id, goes again next time.
TEST_F(PushTree, AManifestThatCannotTakeItsIdsIsLogged) {
    known_school();
    fs::create_directories(school / "Новый Учитель");
    // Once the walk has written the school's record, a folder where the write's temporary file
    // would go stops the write of the ids (also for root).
    service_push.script_tree([this](const json& rows, std::size_t) {
        fs::create_directories(school / "catalog.json.tmp");
        return Reply::json(service_push.answer_tree(rows).dump());
    });
    auto r = push();
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(service_push.tree_bodies().size(), 1u);
    bool logged = false;
    for (const std::string& line : sent.logs())
        logged = logged || line.starts_with("манифест школы не обновлён: запись ");
    EXPECT_TRUE(logged);
    // The failed write leaves the earlier manifest whole on disk, with the new teacher in second
    // place and no id, which is the state the next push needs to send the row again.
    EXPECT_FALSE(manifest_at(school).teachers[1].sotr_id);
}

}  // namespace
}  // namespace kev::ops::catalog::test
