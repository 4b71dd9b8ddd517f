// The archive import against the stand-in service: the scan, loose photos sorted into teacher
// folders, teachers created and their folders renamed (safely, never over anything), the
// photos uploaded in batches of two, duplicates settled, server-named photos.
#include "util/file_io.h"
#include "ops/catalog/archive_import.h"

#include <cmath>
#include <map>
#include <set>
#include <span>

#include <fmt/format.h>

#include "catalog_fixture.h"
#include "ops/catalog/catalog_names.h"
#include "ops/catalog/photo_duplicates.h"
#include "ops/photos/image_decode.h"
#include "ops/photos/image_hashes.h"
#include "standin/catalog_archive_standin.h"
#include "util/base64.h"

namespace kev::ops::catalog::test {
namespace {

using nlohmann::json;
using standin::Reply;

// A picture drawn from a seeded grid of random grey levels, stretched over the whole frame:
// the same seed at another size gives a near-identical DCT hash, another seed a far one.
std::string smooth(std::uint32_t seed, std::uint32_t w, std::uint32_t h) {
    constexpr int GRID = 24;
    std::uint32_t state = seed * 2654435761u + 12345u;
    std::vector<double> grid(GRID * GRID);
    for (double& g : grid) {
        state = state * 1664525u + 1013904223u;
        g = double(state >> 24);
    }
    photos::Image img{w, h, 3, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const double u = (x + 0.5) / w * (GRID - 1), v = (y + 0.5) / h * (GRID - 1);
            const int i = std::min(int(u), GRID - 2), j = std::min(int(v), GRID - 2);
            const double fu = u - i, fv = v - j;
            const double g =
                grid[j * GRID + i] * (1 - fu) * (1 - fv) + grid[j * GRID + i + 1] * fu * (1 - fv) +
                grid[(j + 1) * GRID + i] * (1 - fu) * fv + grid[(j + 1) * GRID + i + 1] * fu * fv;
            std::uint8_t* px = img.row(y) + x * 3;
            px[0] = px[1] = px[2] = static_cast<std::uint8_t>(g);
        }
    }
    return photos::encode_webp_rgb(img, 90).value();
}

std::string ihash_of(const std::string& bytes) {
    auto img = photos::decode_image(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return photos::phash_hex(img.value(), 16);
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const fs::path& e : kev::fileio::sorted_entries(folder).value_or(std::vector<fs::path>{}))
        out.push_back(file_name_text(e));
    return out;
}

class ArchiveImport : public CatalogFixture {
  protected:
    ArchiveImport() : service(services.site) {}

    struct Outcome {
        bool ok = false;
        std::string text;
    };
    Outcome import() {
        run([&](const OpSender& s) {
            import_teachers_archive(*client, archive, s);
            return 0;
        });
        Outcome out;
        int dones = 0;
        for (const OpMessage& m : sent.messages) {
            if (const auto* d = std::get_if<DoneOk>(&m))
                out = {true, d->text}, ++dones;
            if (const auto* d = std::get_if<DoneErr>(&m))
                out = {false, d->text}, ++dones;
        }
        EXPECT_EQ(dones, 1);
        return out;
    }
    // The one teacher folder of the school, whatever ids the service gave it.
    fs::path teacher_dir() const {
        auto subs = kev::fileio::sorted_entries(school).value_or(std::vector<fs::path>{});
        EXPECT_EQ(subs.size(), 1u);
        return subs.empty() ? school : subs.front();
    }
    std::vector<json> uploaded_files() const {
        std::vector<json> out;
        for (const json& body : service.upload_requests()) {
            for (const json& f : body["files"])
                out.push_back(f);
        }
        return out;
    }

    standin::CatalogArchiveStandin service;
    // Each case of a table works in an archive of its own.
    void use_archive(const std::string& name) {
        archive = tmp.path() / name;
        school = archive / "Москва" / "Школа 5_12_340";
    }
    fs::path archive = tmp.path() / "архив";
    fs::path school = archive / "Москва" / "Школа 5_12_340";
};

TEST_F(ArchiveImport, LoosePhotosTeachersAndRenames) {
    const fs::path lyceum = archive / "Тверь" / "Лицей_69_410";
    put(school / "иванова_АННА-петровна, 2019.jpg", smooth(1, 40, 30));
    put(school / "ФАМИЛИЯ имя ОТЧЕСТВО 2.JPG", smooth(2, 40, 30));
    put(school / "Петров Пётр.jpg", "two words");
    put(school / "x.jpeg", "not a photo here");
    fs::create_directories(school / "фамилия  имя отчество_340_77");
    fs::create_directories(school / "Кузнецова Мария_340_10");
    fs::create_directories(school / "кузнецова мария");
    fs::create_directories(lyceum / "Смирнова Елена Викторовна");
    fs::create_directories(archive / "Москва" / "Школа 5" / "Учитель");  // no ids: not a school

    const Outcome r = import();
    EXPECT_TRUE(r.ok) << r.text;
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
    EXPECT_EQ(service.teacher_requests()[0], json::parse(R"({"teachers":{
                  "Москва":{"Школа 5_12_340":["Иванова Анна Петровна","Кузнецова Мария",
                                              "фамилия  имя отчество"]},
                  "Тверь":{"Лицей_69_410":["Смирнова Елена Викторовна"]}}})"));
    // Renamed after the service's ids, the name made a safe folder name on the way.
    EXPECT_EQ(names_in(school),
              (std::vector<std::string>{"x.jpeg", "Иванова Анна Петровна_340_100",
                                        "Кузнецова Мария_340_101", "Петров Пётр.jpg",
                                        "кузнецова мария", "фамилия имя отчество_340_102"}));
    EXPECT_EQ(names_in(school / "Иванова Анна Петровна_340_100"),
              (std::vector<std::string>{"12_340_100_500.jpg"}));
    EXPECT_EQ(names_in(school / "фамилия имя отчество_340_102"),
              (std::vector<std::string>{"12_340_102_501.jpg"}));
    EXPECT_EQ(names_in(lyceum), (std::vector<std::string>{"Смирнова Елена Викторовна_410_103"}));
}

TEST_F(ArchiveImport, ALoosePhotoNeverReplacesAFileInItsTeacherFolder) {
    put(school / "Орлов Павел Сергеевич.jpg", "loose");
    put(school / "Орлов Павел Сергеевич" / "Орлов Павел Сергеевич.jpg", "there first");
    const Outcome r = import();
    EXPECT_TRUE(r.ok) << r.text;
    const std::string loose = (school / "Орлов Павел Сергеевич.jpg").string();
    const auto logs = sent.logs();
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [&](const std::string& l) {
        return l.rfind("Не удалось перенести " + loose + ": ", 0) == 0;
    })) << ::testing::PrintToString(logs);
    EXPECT_EQ(get(school / "Орлов Павел Сергеевич.jpg"), "loose");
    EXPECT_EQ(get(school / "Орлов Павел Сергеевич_340_100" / "Орлов Павел Сергеевич.jpg"),
              "there first");
}

TEST_F(ArchiveImport, ServiceNamesAreMadeSafeAndRenamesNeverReplace) {
    const std::string longest(250, 'x');
    for (const std::string& name :
         {std::string("Иванова\\Анна"), std::string("Петров: Пётр?"), longest,
          std::string("Сидорова Ольга"), std::string("Орлов Павел"), std::string("Зайцев Иван")})
        fs::create_directories(school / name);
    put(school / "Сидорова Ольга" / "a.jpg", "old a");
    put(school / "Сидорова Ольга" / "b.jpg", "b");
    put(school / "Сидорова Ольга_340_4" / "a.jpg", "kept a");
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
    services.site.route("POST", "/api/create_teachers_batch", Reply::json(reply.dump()));

    const Outcome r = import();
    EXPECT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text,
              "Синхронизация каталога учителей завершена: учителей — 6, загружено фото — 0.");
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
    EXPECT_EQ(names_in(school / "Сидорова Ольга"), (std::vector<std::string>{"a.jpg"}));
}

TEST_F(ArchiveImport, UploadsInBatchesOfTwo) {
    const fs::path anna = school / "Иванова Анна_340_9";
    const std::string a = smooth(1, 40, 30), b = smooth(2, 30, 40), c = smooth(4, 50, 50);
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
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["files"].size(), 2u);
    EXPECT_EQ(bodies[1]["files"].size(), 1u);
    json first = bodies[0]["files"][0];
    const std::string preview = base64::decode(first["data_small"].get<std::string>()).value();
    first.erase("data_small");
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
    EXPECT_EQ(small->width, 1000u);
    EXPECT_EQ(small->height, 750u);
    EXPECT_EQ(names_in(school / "Иванова Анна_340_100"),
              (std::vector<std::string>{"12_340_100_500.jpg", "12_340_100_501.jpg",
                                        "12_340_100_502.jpg"}));
    EXPECT_EQ(get(school / "Иванова Анна_340_100" / "12_340_100_501.jpg"), b);
}

TEST_F(ArchiveImport, ABatchThatFailsOrIsNotAnswered) {
    const std::string a = smooth(1, 40, 30), b = smooth(2, 30, 40), c = smooth(4, 50, 50);
    const json answered = {
        {"city_id", 12}, {"org_id", 340}, {"teacher_id", 100}, {"photo_id", 901}};
    struct Case {
        const char* what;
        Reply first_reply;
        bool ok;
        std::string text;
        std::string log;
        std::vector<std::string> files;
        std::size_t requests;
    };
    const std::string partly =
        "Синхронизация каталога учителей завершена не полностью: учителей — 1, загружено фото — "
        "1; без подтверждения сервера пакетов — 1 (фото — 2), их файлы не тронуты.";
    const std::string unconfirmed =
        "Пакет учителей: сервер не подтвердил загрузку (2 фото) — файлы не тронуты.";
    Reply cut = Reply::json("{}");
    cut.fault = standin::Fault::CloseMidBody;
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
        use_archive("case" + std::to_string(n++));
        const fs::path anna = school / "Иванова Анна_340_9";
        put(anna / "a.jpg", a);
        put(anna / "b.jpg", b);
        put(anna / "c.jpg", c);
        auto count = std::make_shared<int>(0);
        services.site.route("POST", "/api/upload_teacher_photos",
                            [count, k, answered](const standin::RecordedRequest&) {
                                if (++*count == 1)
                                    return k.first_reply;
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
        EXPECT_EQ(*count, int(k.requests));
    }
}

TEST_F(ArchiveImport, ADuplicateGoesOnlyBesideALocalCopyAtLeastAsLarge) {
    struct Photo {
        const char* name;
        std::uint32_t seed, w, h;
    };
    struct Case {
        const char* what;
        std::vector<Photo> photos;
        json server;  // the getsotrph reply
        std::vector<std::string> uploaded;
        std::vector<std::string> gone;  // deleted as the smaller copy
        std::string log;
    };
    const std::string print = ihash_of(smooth(5, 160, 120));
    // Teacher ids go on counting from case to case.
    auto folder_of = [](int k) {
        return fmt::format("Москва/Школа 5_12_340/Иванова Анна_340_{}/", 100 + k);
    };
    auto deleted = [&](int k, const char* file, const std::string& why, const char* kept) {
        return fmt::format("Дубль {0}{1}: {2} — не загружаю, файл удалён (остаётся {0}{3}).",
                           folder_of(k), file, why, kept);
    };
    auto kept = [&](int k, const char* file, const std::string& why) {
        return fmt::format("Дубль {}{}: {} — не загружаю, файл оставлен.", folder_of(k), file, why);
    };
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
        const std::size_t before = service.upload_requests().size();
        std::map<std::string, std::string> md5_of;
        for (const Photo& p : k.photos) {
            const std::string bytes = smooth(p.seed, p.w, p.h);
            put(school / "Иванова Анна_340_9" / p.name, bytes);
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
        EXPECT_EQ(left.size(), k.photos.size() - k.gone.size());
        for (const Photo& p : k.photos) {
            const bool gone = std::find(k.gone.begin(), k.gone.end(), p.name) != k.gone.end();
            EXPECT_EQ(left.count(md5_of[p.name]), gone ? 0u : 1u) << p.name;
        }
    }
}

TEST_F(ArchiveImport, ServerNamedPhotosAndEntriesThatAreNoPhotos) {
    const fs::path anna = school / "Иванова Анна_340_9";
    const std::string known = smooth(7, 40, 30);
    put(anna / "12_34_56_789.jpg", known);
    put(anna / "12_34_56_790.jpg", smooth(8, 40, 30));
    put(anna / "34_56_791.jpg", smooth(2, 40, 30));
    fs::create_directories(anna / "a.jpg");
    put(anna / "bad.jpg", "not a picture");
    put(school / "Без Ид" / "x.jpg", smooth(4, 40, 30));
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
    const auto logs = sent.logs();
    const auto skipped = [&](const std::string& start) {
        return std::any_of(logs.begin(), logs.end(),
                           [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    };
    EXPECT_TRUE(skipped("Пропускаю a.jpg: "));
    EXPECT_TRUE(skipped("Пропускаю bad.jpg: не читается как изображение: "));
    const auto files = uploaded_files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]["filename"], "12_34_56_790.jpg");
    EXPECT_EQ(files[0]["photo_id"], 790);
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
    put(archive / "Москва" / "Школа 5" / "a.jpg", "x");
    fs::create_directories(archive / "Москва" / "Школа_5");
    Outcome r = import();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "В архиве нет каталогов вида «Организация_город_id_организация_id».");
    EXPECT_EQ(sent.logs().size(), 1u);

    use_archive("нет такого");
    r = import();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text.rfind("Не прочитать каталог: ", 0), 0u) << r.text;

    use_archive("архив2");
    put(school / "Иванова Анна Петровна.jpg", smooth(1, 40, 30));
    services.site.route("POST", "/api/create_teachers_batch",
                        Reply::json(R"({"error":"нельзя"})", 500));
    r = import();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "Создание учителей не удалось: сервер ответил 500: нельзя");
    EXPECT_TRUE(fs::exists(school / "Иванова Анна Петровна" / "Иванова Анна Петровна.jpg"));
    EXPECT_TRUE(service.upload_requests().empty());

    services.site.stop();
    r = import();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "Не удалось получить список фото учителей: нет связи с сервером");
}

TEST(ArchiveNames, TeacherNameOfALoosePhoto) {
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
