// The archive import against the stand-in service: the scan, loose photos sorted into teacher
// folders, teachers created and their folders renamed (safely, never over anything), the
// photos uploaded in batches of two.
#include "archive_fixture.h"

namespace kev::ops::catalog::test {
namespace {

TEST_F(ArchiveImport, LoosePhotosTeachersAndRenames) {
    const fs::path lyceum = archive / "Тверь" / "Лицей_69_410";
    // Underscore, hyphen, letter case and the tail after the comma are all normalised: this
    // becomes "Иванова Анна Петровна", a folder that does not exist yet.
    put(school / "иванова_АННА-петровна, 2019.jpg", smooth(1, 40, 30));
    // Goes to the existing "фамилия  имя отчество_340_77": case, the doubled space, the trailing 2
    // and the id suffix do not hinder the match.
    put(school / "ФАМИЛИЯ имя ОТЧЕСТВО 2.JPG", smooth(2, 40, 30));
    // Two words are not enough for a loose photo to be sorted, so this file stays where it is.
    put(school / "Петров Пётр.jpg", "two words");
    put(school / "x.jpeg", "not a photo here");
    fs::create_directories(school / "фамилия  имя отчество_340_77");
    // Without its suffix this is the same name as the folder below, but for case. The capital
    // letter sorts first, so this one is sent and renamed, and the other keeps its name.
    fs::create_directories(school / "Кузнецова Мария_340_10");
    fs::create_directories(school / "кузнецова мария");
    fs::create_directories(lyceum / "Смирнова Елена Викторовна");
    fs::create_directories(archive / "Москва" / "Школа 5" / "Учитель");  // no ids: not a school

    const Outcome r = import();
    EXPECT_TRUE(r.ok) << r.text;
    // The four are Иванова, Кузнецова, "фамилия имя отчество" and Смирнова; the photos are the two
    // loose ones that found a teacher.
    EXPECT_EQ(r.text,
              "Синхронизация каталога учителей завершена: учителей — 4, загружено фото — 2.");
    EXPECT_EQ(
        sent.logs().front(),
        fmt::format("Каталог учителей: {}; на сервере уже 0 фото учителей.", archive.string()));
    EXPECT_TRUE(sent.logged("Учителя на сервере: создано/найдено — 4."));
    // 3 loose photos, 2 schools, 2 photos of 7 counted ahead.
    const auto progress = sent.progress();
    ASSERT_EQ(progress.size(), 7u);
    EXPECT_EQ(progress.front(), std::make_pair(std::uint64_t(1), std::uint64_t(7)));
    EXPECT_EQ(progress.back(), std::make_pair(std::uint64_t(7), std::uint64_t(7)));

    // One request for every school; of two folders with one name the first listed is sent.
    ASSERT_EQ(service.teacher_requests().size(), 1u);
    // The name goes out with its doubled space, as the folder has it; only the folder name made
    // later is tidied. Arrays compare in order, so this also fixes which teacher gets id 100, 101
    // and so on.
    EXPECT_EQ(service.teacher_requests()[0], json::parse(R"({"teachers":{
                  "Москва":{"Школа 5_12_340":["Иванова Анна Петровна","Кузнецова Мария",
                                              "фамилия  имя отчество"]},
                  "Тверь":{"Лицей_69_410":["Смирнова Елена Викторовна"]}}})"));
    // Renamed after the service's ids, the name made a safe folder name on the way.
    EXPECT_EQ(names_in(school),
              (std::vector<std::string>{"x.jpeg", "Иванова Анна Петровна_340_100",
                                        "Кузнецова Мария_340_101", "Петров Пётр.jpg",
                                        "кузнецова мария", "фамилия имя отчество_340_102"}));
    // An uploaded photo is renamed to city, school, teacher and photo id: 12, 340, 100 and 500
    // here.
    EXPECT_EQ(names_in(school / "Иванова Анна Петровна_340_100"),
              (std::vector<std::string>{"12_340_100_500.jpg"}));
    EXPECT_EQ(names_in(school / "фамилия имя отчество_340_102"),
              (std::vector<std::string>{"12_340_102_501.jpg"}));
    // A teacher without photos still gets the folder renamed.
    EXPECT_EQ(names_in(lyceum), (std::vector<std::string>{"Смирнова Елена Викторовна_410_103"}));
}

// The clash is logged and the import goes on: both files keep their bytes, and the teacher's
// folder is still renamed around the one that was there first.
TEST_F(ArchiveImport, ALoosePhotoNeverReplacesAFileInItsTeacherFolder) {
    put(school / "Орлов Павел Сергеевич.jpg", "loose");
    put(school / "Орлов Павел Сергеевич" / "Орлов Павел Сергеевич.jpg", "there first");
    const Outcome r = import();
    EXPECT_TRUE(r.ok) << r.text;
    const std::string loose = (school / "Орлов Павел Сергеевич.jpg").string();
    const auto logs = sent.logs();
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [&](const std::string& l) {
        // The reason after the colon is left out of the comparison; only the path and the fixed
        // wording are checked.
        return l.rfind("Не удалось перенести " + loose + ": ", 0) == 0;
    })) << ::testing::PrintToString(logs);
    EXPECT_EQ(get(school / "Орлов Павел Сергеевич.jpg"), "loose");
    EXPECT_EQ(get(school / "Орлов Павел Сергеевич_340_100" / "Орлов Павел Сергеевич.jpg"),
              "there first");
}

TEST_F(ArchiveImport, ServiceNamesAreMadeSafeAndRenamesNeverReplace) {
    // With "_340_3" the name would be 256 bytes, one over the usual limit of 255 for a file name.
    // The result expected below keeps 249 of the 250 letters: 249 + 6 = 255.
    const std::string longest(250, 'x');
    for (const std::string& name :
         {std::string("Иванова\\Анна"), std::string("Петров: Пётр?"), longest,
          std::string("Сидорова Ольга"), std::string("Орлов Павел"), std::string("Зайцев Иван")})
        fs::create_directories(school / name);
    put(school / "Сидорова Ольга" / "a.jpg", "old a");
    put(school / "Сидорова Ольга" / "b.jpg", "b");
    // The name that "Сидорова Ольга" will be renamed to is already a folder, with one file of the
    // same name, which forces a merge.
    put(school / "Сидорова Ольга_340_4" / "a.jpg", "kept a");
    // Here the target name is taken by a plain file, so neither a rename nor a merge is possible.
    put(school / "Орлов Павел_340_5", "a file in the way");
    auto teacher = [](const std::string& fio, std::uint64_t id) {
        return json{{"fio", fio},    {"city_title", "Москва"}, {"org_title", "Школа 5"},
                    {"id_city", 12}, {"id_org", 340},          {"id_sotr", id}};
    };
    // The reply as an object: its values count in key order.
    const json reply = {{"result",
                         {{"1", teacher("Иванова\\Анна", 1)},
                          {"2", teacher("Петров: Пётр?", 2)},
                          {"3", teacher(longest, 3)},
                          {"4", teacher("Сидорова Ольга", 4)},
                          {"5", teacher("Орлов Павел", 5)},
                          {"6", teacher("Зайцев Иван", 0)}}}};
    // A fixed reply gives each folder a known id, so the names already taken above are the very
    // ones the renames aim at.
    services.site.route("POST", "/api/create_teachers_batch", Reply::json(reply.dump()));

    const Outcome r = import();
    EXPECT_TRUE(r.ok) << r.text;
    // Зайцев, whose id is 0, is counted among the six though his folder is not renamed. The photos
    // hold plain text, not pictures, so none is uploaded and the import still ends well.
    EXPECT_EQ(r.text,
              "Синхронизация каталога учителей завершена: учителей — 6, загружено фото — 0.");
    // The backslash, colon and question mark are dropped, not replaced, which is why
    // "Иванова\Анна" closes up into "ИвановаАнна".
    EXPECT_EQ(
        names_in(school),
        (std::vector<std::string>{longest.substr(0, 249) + "_340_3", "Зайцев Иван",
                                  "ИвановаАнна_340_1", "Орлов Павел", "Орлов Павел_340_5",
                                  "Петров Пётр_340_2", "Сидорова Ольга", "Сидорова Ольга_340_4"}));
    EXPECT_TRUE(sent.logged(
        fmt::format("Папка {} не переименована: Орлов Павел_340_5 уже занято и это не папка.",
                    (school / "Орлов Павел").string())));
    EXPECT_EQ(get(school / "Орлов Павел_340_5"), "a file in the way");
    // The merge moves in what the folder lacks; a clash stays behind with its folder.
    EXPECT_EQ(get(school / "Сидорова Ольга_340_4" / "a.jpg"), "kept a");
    EXPECT_EQ(get(school / "Сидорова Ольга_340_4" / "b.jpg"), "b");
    EXPECT_EQ(get(school / "Сидорова Ольга" / "a.jpg"), "old a");
    // The folder survives the merge only because a.jpg could not move; b.jpg must no longer be
    // here.
    EXPECT_EQ(names_in(school / "Сидорова Ольга"), (std::vector<std::string>{"a.jpg"}));
}

TEST_F(ArchiveImport, UploadsInBatchesOfTwo) {
    // The 9 is an outdated id: the service answers with 100, and both the upload and the final
    // folder name must use that.
    const fs::path anna = school / "Иванова Анна_340_9";
    const std::string a = smooth(1, 40, 30), b = smooth(2, 30, 40), c = smooth(4, 50, 50);
    // The batch counts below need three photos that do not pass for one another, so the pictures
    // are first shown to be pairwise different by hash.
    ASSERT_FALSE(archive_ihash_match(ihash_of(a), ihash_of(b)));
    ASSERT_FALSE(archive_ihash_match(ihash_of(b), ihash_of(c)));
    ASSERT_FALSE(archive_ihash_match(ihash_of(a), ihash_of(c)));
    put(anna / "a.jpg", a);
    put(anna / "b.jpg", b);
    put(anna / "c.jpg", c);

    const Outcome r = import();
    EXPECT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text,
              "Синхронизация каталога учителей завершена: учителей — 1, загружено фото — 3.");
    const auto bodies = service.upload_requests();
    // Three photos make a batch of two and a batch of one.
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["files"].size(), 2u);
    EXPECT_EQ(bodies[1]["files"].size(), 1u);
    json first = bodies[0]["files"][0];
    const std::string preview = base64::decode(first["data_small"].get<std::string>()).value();
    // Taken out so that the rest can be compared as a whole, where a missing or extra member fails
    // too; the preview is checked by decoding it instead.
    first.erase("data_small");
    // Size, hash and MD5 describe the original 40 by 30 file, not the preview sent with it.
    EXPECT_EQ(first, (json{{"city", "Москва"},
                           {"city_id", 12},
                           {"filename", "a.jpg"},
                           {"height", 30},
                           {"imagehash", ihash_of(a)},
                           {"md5", digest::md5_hex(a)},
                           {"org_id", 340},
                           {"organization", "Школа 5"},
                           {"photo_id", nullptr},
                           {"teacher", "Иванова Анна"},
                           {"teacher_id", 100},
                           {"width", 40}}));
    auto small = photos::decode_webp(
        std::span(reinterpret_cast<const std::uint8_t*>(preview.data()), preview.size()));
    ASSERT_TRUE(small);
    // The preview is enlarged as well as reduced: 40 by 30 times 25 gives 1000 by 750, the
    // proportions kept.
    EXPECT_EQ(small->width, 1000u);
    EXPECT_EQ(small->height, 750u);
    EXPECT_EQ(names_in(school / "Иванова Анна_340_100"),
              (std::vector<std::string>{"12_340_100_500.jpg", "12_340_100_501.jpg",
                                        "12_340_100_502.jpg"}));
    // Photo ids follow the upload order, so 501 is b.jpg, its bytes unchanged by the rename.
    EXPECT_EQ(get(school / "Иванова Анна_340_100" / "12_340_100_501.jpg"), b);
}

}  // namespace
}  // namespace kev::ops::catalog::test
