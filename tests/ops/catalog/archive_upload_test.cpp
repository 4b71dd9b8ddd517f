// The archive import's upload against the stand-in service: failed and unanswered batches,
// duplicates settled, server-named photos, early failures and the names of loose photos.
#include "archive_fixture.h"

namespace kev::ops::catalog::test {
namespace {

TEST_F(ArchiveImport, ABatchThatFailsOrIsNotAnswered) {
    // The three seeds differ, so the pictures do not count as duplicates of one another and all of
    // them reach the upload.
    const std::string a = smooth(1, 40, 30), b = smooth(2, 30, 40), c = smooth(4, 50, 50);
    // One element of a good reply. The ids reappear in the expected file name: 12, 340, 100 and
    // 901 give 12_340_100_901.jpg.
    const json answered = {
        {"city_id", 12}, {"org_id", 340}, {"teacher_id", 100}, {"photo_id", 901}};
    struct Case {
        const char* what;
        Reply first_reply;
        bool ok;
        std::string text;
        // An empty string skips the log check for that case; it does not claim that nothing was
        // logged.
        std::string log;
        // The whole listing of the teacher's folder after the run, so a leftover old name fails
        // the case just as a wrong new one does.
        std::vector<std::string> files;
        std::size_t requests;
    };
    // The numbers follow from three photos in two batches: a.jpg and b.jpg travel first and stay
    // unconfirmed (1 batch, 2 photos), then c.jpg is confirmed alone (1 uploaded).
    const std::string partly =
        "Синхронизация каталога учителей завершена не полностью: учителей — 1, загружено фото — "
        "1; без подтверждения сервера пакетов — 1 (фото — 2), их файлы не тронуты.";
    const std::string unconfirmed =
        "Пакет учителей: сервер не подтвердил загрузку (2 фото) — файлы не тронуты.";
    // The body is complete JSON, so the expected "not JSON" log can come only from the connection
    // closing partway through it.
    Reply cut = Reply::json("{}");
    cut.fault = standin::Fault::CloseMidBody;
    // The last row differs from the rows before it: the reply has an element for each photo, so
    // the batch counts as answered. A photo_id of 0 refuses b.jpg alone, which keeps its name,
    // while a.jpg and c.jpg are renamed. That makes 2 uploaded and a run that is still ok.
    const Case cases[] = {
        {"error status",
         Reply::json(R"({"error":"упал"})", 500),
         false,
         "Загрузка пакета учителей прервана.",
         "Пакет учителей не загружен: сервер ответил 500: упал",
         {"a.jpg", "b.jpg", "c.jpg"},
         1},
        {"reply cut short",
         cut,
         false,
         "Загрузка пакета учителей прервана.",
         "Пакет учителей не загружен: сервер вернул не JSON",
         {"a.jpg", "b.jpg", "c.jpg"},
         1},
        {"no result",
         Reply::json(R"({"ok":1})"),
         false,
         partly,
         unconfirmed,
         {"12_340_100_900.jpg", "a.jpg", "b.jpg"},
         2},
        {"fewer elements",
         Reply::json(json{{"result", json::array({answered})}}.dump()),
         false,
         partly,
         unconfirmed,
         {"12_340_100_900.jpg", "a.jpg", "b.jpg"},
         2},
        {"an element that is no object",
         Reply::json(json{{"result", json::array({answered, 7})}}.dump()),
         false,
         partly,
         unconfirmed,
         {"12_340_100_900.jpg", "a.jpg", "b.jpg"},
         2},
        {"second photo refused",
         Reply::json(json{{"result", json::array({answered, {{"photo_id", 0}}})}}.dump()),
         true,
         "Синхронизация каталога учителей завершена: учителей — 1, загружено фото — 2.",
         "",
         {"12_340_100_900.jpg", "12_340_100_901.jpg", "b.jpg"},
         2},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case gets its own archive folder, since a run renames files and the next case
        // expects a.jpg, b.jpg and c.jpg again.
        use_archive("case" + std::to_string(n++));
        const fs::path anna = school / "Иванова Анна_340_9";
        put(anna / "a.jpg", a);
        put(anna / "b.jpg", b);
        put(anna / "c.jpg", c);
        // Shared between the handler and the test: the handler counts requests, and the last check
        // of the case reads the total.
        auto count = std::make_shared<int>(0);
        services.site.route("POST", "/api/upload_teacher_photos",
                            [count, k, answered](const standin::RecordedRequest&) {
                                // Only the first request gets the reply under test. A second one
                                // gets a good answer with a single element, which is enough
                                // because c.jpg is the one photo left for it.
                                if (++*count == 1)
                                    return k.first_reply;
                                // The captured object is const inside a lambda that is not
                                // mutable, so the id is changed in a copy.
                                json later = answered;
                                later["photo_id"] = 900;
                                return Reply::json(json{{"result", json::array({later})}}.dump());
                            });
        const Outcome r = import();
        EXPECT_EQ(r.ok, k.ok);
        EXPECT_EQ(r.text, k.text);
        if (!k.log.empty()) {
            EXPECT_TRUE(sent.logged(k.log)) << ::testing::PrintToString(sent.logs());
        }
        EXPECT_EQ(names_in(teacher_dir()), k.files);
        // A count of 1 shows that the run stopped at the failed batch; 2 shows that it went on to
        // c.jpg.
        EXPECT_EQ(*count, int(k.requests));
    }
}

// Photos with the same seed show the same picture at different sizes, so they match as duplicates.
// The larger copy is uploaded whichever name comes first. A smaller one is deleted only if a copy
// at least as large in both width and height lies in the archive; otherwise the file is kept,
// though still not uploaded. 200×150 against 150×200 is the case in between: neither covers the
// other, so both stay and one is sent.
TEST_F(ArchiveImport, ADuplicateGoesOnlyBesideALocalCopyAtLeastAsLarge) {
    struct Photo {
        const char* name;
        std::uint32_t seed, w, h;
    };
    struct Case {
        const char* what;
        std::vector<Photo> photos;
        json server;  // the getsotrph reply
        // File names in the order they were sent, across all batches of the case.
        std::vector<std::string> uploaded;
        std::vector<std::string> gone;  // deleted as the smaller copy
        std::string log;
    };
    // The service's photos carry this one fingerprint whatever size they claim, so seed 5 matches
    // them at any size in the table. Of the three entries with sizes 120×90, 160×120 and 80×60,
    // the log is expected to name the largest, photo 42.
    const std::string print = ihash_of(smooth(5, 160, 120));
    // Teacher ids go on counting from case to case.
    auto folder_of = [](int k) {
        // k must equal the position of the case in the table: case 5 expects the folder ending in
        // _340_105. Inserting or moving a case means renumbering the calls after it.
        return fmt::format("Москва/Школа 5_12_340/Иванова Анна_340_{}/", 100 + k);
    };
    auto deleted = [&](int k, const char* file, const std::string& why, const char* kept) {
        // The numbered placeholders let the folder appear twice, before the deleted file and
        // before the one that remains.
        return fmt::format("Дубль {0}{1}: {2} — не загружаю, файл удалён (остаётся {0}{3}).",
                           folder_of(k), file, why, kept);
    };
    auto kept = [&](int k, const char* file, const std::string& why) {
        return fmt::format("Дубль {}{}: {} — не загружаю, файл оставлен.", folder_of(k), file, why);
    };
    // In the last row a.jpg and b.jpg fill the first batch, so c.jpg is compared with a photo that
    // has already been sent. Its log text is left unchecked.
    const Case cases[] = {
        {"larger first",
         {{"a.jpg", 5, 200, 150}, {"b.jpg", 5, 100, 75}},
         json::array(),
         {"a.jpg"},
         {"b.jpg"},
         deleted(0, "b.jpg", "похож на " + folder_of(0) + "a.jpg (200×150)", "a.jpg")},
        {"smaller first",
         {{"a.jpg", 5, 100, 75}, {"b.jpg", 5, 200, 150}},
         json::array(),
         {"b.jpg"},
         {"a.jpg"},
         deleted(1, "a.jpg", "похож на " + folder_of(1) + "b.jpg (200×150)", "b.jpg")},
        {"wider, then taller: both stay",
         {{"a.jpg", 5, 200, 150}, {"b.jpg", 5, 150, 200}},
         json::array(),
         {"b.jpg"},
         {},
         kept(2, "a.jpg", "похож на " + folder_of(2) + "b.jpg (150×200)")},
        {"larger than the service's",
         {{"a.jpg", 5, 200, 150}},
         json::array({standin::server_teacher_photo(42, print, 160, 120)}),
         {"a.jpg"},
         {},
         ""},
        {"smaller than the service's, no copy here",
         {{"a.jpg", 5, 100, 75}},
         json::array({standin::server_teacher_photo(41, print, 120, 90),
                      standin::server_teacher_photo(42, print, 160, 120),
                      standin::server_teacher_photo(43, print, 80, 60)}),
         {},
         {},
         kept(4, "a.jpg", "на сервере уже есть фото 42 (160×120)")},
        {"smaller than the service's, its copy here",
         {{"12_340_9_42.jpg", 5, 160, 120}, {"a.jpg", 5, 100, 75}},
         json::array({standin::server_teacher_photo(42, print, 160, 120)}),
         {},
         {"a.jpg"},
         deleted(5, "a.jpg", "на сервере уже есть фото 42 (160×120)", "12_340_9_42.jpg")},
        {"sent earlier in the run",
         {{"a.jpg", 5, 200, 150}, {"b.jpg", 6, 100, 75}, {"c.jpg", 5, 100, 75}},
         json::array(),
         {"a.jpg", "b.jpg"},
         {"c.jpg"},
         ""},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        use_archive("dup" + std::to_string(n++));
        service.set_server_photos(k.server);
        // The service is shared by all cases and keeps earlier uploads, so the count taken here
        // marks where this case's requests begin.
        const std::size_t before = service.upload_requests().size();
        std::map<std::string, std::string> md5_of;
        for (const Photo& p : k.photos) {
            const std::string bytes = smooth(p.seed, p.w, p.h);
            put(school / "Иванова Анна_340_9" / p.name, bytes);
            // Taken before the run, because afterwards a photo may have a new name and only its
            // content still identifies it.
            md5_of[p.name] = digest::md5_hex(bytes);
        }
        const Outcome r = import();
        EXPECT_TRUE(r.ok) << r.text;
        std::vector<std::string> uploaded;
        const auto bodies = service.upload_requests();
        for (std::size_t i = before; i < bodies.size(); ++i) {
            for (const json& f : bodies[i]["files"])
                uploaded.push_back(f["filename"]);
        }
        EXPECT_EQ(uploaded, k.uploaded);
        if (!k.log.empty()) {
            EXPECT_TRUE(sent.logged(k.log)) << ::testing::PrintToString(sent.logs());
        }
        // Every photo but the smaller copies is still there, byte for byte, whatever its name.
        std::multiset<std::string> left;
        for (const std::string& name : names_in(teacher_dir()))
            left.insert(digest::md5_hex(get(teacher_dir() / name)));
        // The total catches surplus files that the per-photo counts below would not notice. The
        // first case expects 2 - 1 = 1 file, the wider and taller pair 2 - 0 = 2.
        EXPECT_EQ(left.size(), k.photos.size() - k.gone.size());
        for (const Photo& p : k.photos) {
            const bool gone = std::find(k.gone.begin(), k.gone.end(), p.name) != k.gone.end();
            EXPECT_EQ(left.count(md5_of[p.name]), gone ? 0u : 1u) << p.name;
        }
    }
}

// A four-number name is matched by its last number. Photo 789 is known to the service and is left
// alone, while 790 is unknown and is uploaded with that number as its photo_id. A name with three
// numbers is sent with a null photo_id. A folder named like a photo and a file that is no picture
// are skipped with a log line, without failing the run.
TEST_F(ArchiveImport, ServerNamedPhotosAndEntriesThatAreNoPhotos) {
    const fs::path anna = school / "Иванова Анна_340_9";
    const std::string known = smooth(7, 40, 30);
    put(anna / "12_34_56_789.jpg", known);
    put(anna / "12_34_56_790.jpg", smooth(8, 40, 30));
    put(anna / "34_56_791.jpg", smooth(2, 40, 30));
    fs::create_directories(anna / "a.jpg");
    put(anna / "bad.jpg", "not a picture");
    put(school / "Без Ид" / "x.jpg", smooth(4, 40, 30));
    // The list mixes one proper record with a negative id, a fraction, a plain string and a zero.
    // The import must get through all five; the log is expected to count two.
    service.set_server_photos(json::array({{{"photo_id", 789}, {"hash", digest::md5_hex(known)}},
                                           {{"photo_id", -1}},
                                           {{"photo_id", 1.5}},
                                           "x",
                                           {{"photo_id", 0}}}));
    // The service creates nobody: the folders keep their names.
    services.site.route("POST", "/api/create_teachers_batch", Reply::json(R"({"result":[]})"));

    const Outcome r = import();
    EXPECT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text,
              "Синхронизация каталога учителей завершена: учителей — 0, загружено фото — 2.");
    EXPECT_TRUE(sent.logged(
        fmt::format("Каталог учителей: {}; на сервере уже 2 фото учителей.", archive.string())));
    // Kept in one vector because the search below needs begin and end from the same container.
    const auto logs = sent.logs();
    // Compares only the start of a line, as the rest carries the reason for the skip, which the
    // test does not fix.
    const auto skipped = [&](const std::string& start) {
        return std::any_of(logs.begin(), logs.end(),
                           [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    };
    EXPECT_TRUE(skipped("Пропускаю a.jpg: "));
    EXPECT_TRUE(skipped("Пропускаю bad.jpg: не читается как изображение: "));
    const auto files = uploaded_files();
    // Stops the test here on a wrong count, since the lines below index both elements.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]["filename"], "12_34_56_790.jpg");
    EXPECT_EQ(files[0]["photo_id"], 790);
    // The teacher comes from the folder name (9), not from the 56 in the file name.
    EXPECT_EQ(files[0]["teacher_id"], 9);
    EXPECT_EQ(files[1]["filename"], "34_56_791.jpg");
    EXPECT_TRUE(files[1]["photo_id"].is_null());
    EXPECT_EQ(names_in(anna), (std::vector<std::string>{"12_340_9_500.jpg", "12_340_9_501.jpg",
                                                        "12_34_56_789.jpg", "a.jpg", "bad.jpg"}));
    EXPECT_TRUE(fs::exists(school / "Без Ид" / "x.jpg"));
    // The folder without ids is counted ahead but neither checked nor counted as done.
    EXPECT_EQ(sent.progress().back(), std::make_pair(std::uint64_t(6), std::uint64_t(8)));
}

TEST_F(ArchiveImport, EarlyFailuresEndTheRun) {
    // Neither school folder ends in two ids: one has no underscore at all, the other a single
    // number after it. The run therefore finds no organization and ends with one log line.
    put(archive / "Москва" / "Школа 5" / "a.jpg", "x");
    fs::create_directories(archive / "Москва" / "Школа_5");
    Outcome r = import();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "В архиве нет каталогов вида «Организация_город_id_организация_id».");
    EXPECT_EQ(sent.logs().size(), 1u);

    use_archive("нет такого");
    r = import();
    EXPECT_FALSE(r.ok);
    // Only the beginning is compared; the full text is printed if the check fails.
    EXPECT_EQ(r.text.rfind("Не прочитать каталог: ", 0), 0u) << r.text;

    use_archive("архив2");
    put(school / "Иванова Анна Петровна.jpg", smooth(1, 40, 30));
    services.site.route("POST", "/api/create_teachers_batch",
                        Reply::json(R"({"error":"нельзя"})", 500));
    r = import();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "Создание учителей не удалось: сервер ответил 500: нельзя");
    // The loose photo was moved into a folder named after the teacher before the creation request,
    // and it stays there when that request fails.
    EXPECT_TRUE(fs::exists(school / "Иванова Анна Петровна" / "Иванова Анна Петровна.jpg"));
    EXPECT_TRUE(service.upload_requests().empty());

    services.site.stop();
    r = import();
    EXPECT_FALSE(r.ok);
    // The creation route still answers 500, yet the error names the photo list, so the list is
    // requested before teachers are created.
    EXPECT_EQ(r.text, "Не удалось получить список фото учителей: нет связи с сервером");
}

TEST(ArchiveNames, TeacherNameOfALoosePhoto) {
    // Underscores, hyphens, commas and Unicode spaces all separate words. The first three words
    // form the name and later ones are dropped, such as the year 2019 or the "d" in the third row.
    // Fewer than three words give no name. Raising the first letter can lengthen a word: "ß" turns
    // into "SS".
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"фамилия_ИМЯ-отчество, 2019", "Фамилия Имя Отчество"},
        {"ФАМИЛИЯ имя ОТЧЕСТВО 2", "Фамилия Имя Отчество"},
        {"  a\u00a0b\u3000c d", "A B C"},
        {"ßtraße ǆx y", "SStraße Ǆx Y"},
        {"Фамилия Имя", std::nullopt},
        {"__--,,", std::nullopt},
    };
    for (const auto& [stem, want] : cases)
        EXPECT_EQ(fio_from_photo_name(stem), want) << stem;
}

}  // namespace
}  // namespace kev::ops::catalog::test
