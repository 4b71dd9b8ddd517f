// A teacher folder without a record is taken for a teacher's only by that teacher's own pictures
// in it, and only when it is the one such folder: the studio moves a folder to another school,
// copies one as the start of a new teacher and renames the original, puts a group picture into a
// new folder that a new teacher of the service also holds, renames one of two folders holding a
// group portrait; the service moves a teacher to another city. AfterRecognise nothing, «Поверх» or
// a lost catalog.json, and two synchronisations: each record points where the case says, the
// service holds each teacher once with the pictures the case says, and every file of the studio
// stays.
#include "service_fixture.h"

namespace kev::ops::catalog::test {
namespace {

using nlohmann::json;

// Each teacher of the service, by school title and fio, with the MD5s of its photos, sorted.
using Held = std::map<std::pair<std::string, std::string>, std::vector<std::string>>;
// Each teacher record, by its folder below the root, with the fio of its teacher on the service
// ("" without one) and whether the folder is there.
using Records = std::map<std::string, std::pair<std::string, bool>>;

enum class Case {
    MovedSchool,
    CopiedRenamed,
    SharedSameSchool,
    SharedOtherSchool,
    Group,
    MovedCity
};
enum class AfterRecognise { SyncAgain, Over, Deleted };

const char* case_name(Case c) {
    switch (c) {
        case Case::MovedSchool:
            return "the studio moved a teacher folder to another school";
        case Case::CopiedRenamed:
            return "the studio copied a folder to a new teacher and renamed the original";
        case Case::SharedSameSchool:
            return "a group picture of a new folder is a new service teacher's, same school";
        case Case::SharedOtherSchool:
            return "a group picture of a new folder is a new service teacher's, other school";
        case Case::Group:
            return "a group portrait in two folders, one renamed";
        case Case::MovedCity:
            return "the service moved a teacher to another city";
    }
    return "";
}

const char* after_recognise_name(AfterRecognise t) {
    switch (t) {
        case AfterRecognise::SyncAgain:
            return "a sync";
        case AfterRecognise::Over:
            return "«Поверх»";
        case AfterRecognise::Deleted:
            return "catalog.json deleted";
    }
    return "";
}

class RecognisedFolders : public ServiceFixture {
  protected:
    // Город (1): Школа №1 (2) with Учитель1 (31: orig1, and the group picture when asked) and
    // Учитель2 (32: orig2, and the group picture in the group case), Школа №2 (4) with Второй
    // Учитель (5); Другой город (6): Школа №3 (7) with Третий Учитель (8). The studio's files
    // are the full-size photos, bound by the restore.
    void start(std::uint32_t seed, bool group_1, bool group_2) {
        fs::remove_all(root);
        orig1 = photo_at(seed, 48, 64);
        orig2 = photo_at(seed + 1, 48, 64);
        group = photo_at(seed + 2, 48, 64);
        fresh = photo_at(seed + 3, 48, 64);
        put(teacher1 / "orig1.jpg", orig1);
        put(teacher2 / "orig2.jpg", orig2);
        json photos1 = json::array({standin::cat_photo(510, md5(orig1), 48, 64)});
        json photos2 = json::array({standin::cat_photo(512, md5(orig2), 48, 64)});
        if (group_1) {
            put(teacher1 / "group.jpg", group);
            photos1.push_back(standin::cat_photo(511, md5(group), 48, 64));
        }
        if (group_2) {
            put(teacher2 / "group.jpg", group);
            photos2.push_back(standin::cat_photo(513, md5(group), 48, 64));
        }
        catalog.set_cities(json::array(
            {standin::cat_city(
                 1, "Город",
                 json::array(
                     {standin::cat_org(2, "Школа №1",
                                       json::array({standin::cat_teacher(31, fio1, photos1),
                                                    standin::cat_teacher(32, fio2, photos2)})),
                      standin::cat_org(4, "Школа №2",
                                       json::array({standin::cat_teacher(5, "Второй Учитель",
                                                                         json::array())}))})),
             standin::cat_city(
                 6, "Другой город",
                 json::array({standin::cat_org(
                     7, "Школа №3",
                     json::array({standin::cat_teacher(8, "Третий Учитель", json::array())}))}))}));
        auto r = restore(true);
        ASSERT_TRUE(r) << r.error();
    }

    static std::string md5(const std::string& bytes) { return digest::md5_hex(bytes); }

    Held held(std::map<std::uint64_t, std::string>* fios = nullptr) {
        Held out;
        std::map<std::string, int> named;
        catalog.edit_reply([&](json& reply) {
            for (const json& c : reply["cities"])
                for (const json& org : c["orgs"])
                    for (const json& t : org["teachers"]) {
                        ++named[t["fio"]];
                        if (fios != nullptr)
                            (*fios)[t["id_sotr"]] = t["fio"];
                        auto& md5s = out[{org["title"], t["fio"]}];
                        for (const json& p : t["photos"])
                            md5s.push_back(p.value("md5", ""));
                        std::sort(md5s.begin(), md5s.end());
                    }
        });
        for (const auto& [fio, n] : named)
            EXPECT_EQ(n, 1) << "teacher " << fio << " on the service " << n << " times";
        return out;
    }

    Records records() {
        std::map<std::uint64_t, std::string> fios;
        held(&fios);
        Records out;
        for (const CatalogOrgFolder& f : find_catalog_org_folders(root)) {
            for (const TeacherRec& t : f.manifest.teachers) {
                const fs::path folder = teacher_folder(f.org_dir, t);
                const std::string at = fs::relative(folder, root).string();
                EXPECT_FALSE(out.contains(at)) << at << " named by two records";
                out[at] = {t.sotr_id ? fios[*t.sotr_id] : std::string(), fs::is_directory(folder)};
            }
        }
        return out;
    }

    bool told(const std::string& part) const {
        const auto logs = sent.logs();
        return std::any_of(logs.begin(), logs.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }

    // The MD5 of every photo file of the studio below the root, counted.
    std::map<std::string, int> studio_files() const {
        std::map<std::string, int> out;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            const std::string name = e.path().filename().string();
            if (e.is_regular_file() && name.ends_with(".jpg"))
                ++out[md5(get(e.path()))];
        }
        return out;
    }

    const std::string fio1 = "Учитель1 Имя1 Отчество";
    const std::string fio2 = "Учитель2 Имя2 Отчество";
    const std::string novikova = "Новикова Анна Петровна";
    const std::string sidorova = "Сидорова Ольга Ивановна";
    const fs::path teacher1 = school_dir / fio1;
    const fs::path teacher2 = school_dir / fio2;
    const fs::path second_school = root / "Город" / "Школа №2";
    const fs::path third_school = root / "Другой город" / "Школа №3";
    std::string orig1, orig2, group, fresh;
};

TEST_F(RecognisedFolders, AFolderIsATeachersOnlyByItsOwnPicturesInOneFolder) {
    const Case cases[] = {Case::MovedSchool,       Case::CopiedRenamed, Case::SharedSameSchool,
                          Case::SharedOtherSchool, Case::Group,         Case::MovedCity};
    std::uint32_t seed = 400;
    for (const Case c : cases) {
        for (const AfterRecognise then :
             {AfterRecognise::SyncAgain, AfterRecognise::Over, AfterRecognise::Deleted}) {
            SCOPED_TRACE(fmt::format("{}, then {}", case_name(c), after_recognise_name(then)));
            standin::CatalogServiceStandin service(catalog, service_push);
            seed += 10;
            const bool shared = c == Case::SharedSameSchool || c == Case::SharedOtherSchool;
            start(seed, shared || c == Case::Group, c == Case::Group);

            const std::string u1 = "Город/Школа №1/" + fio1;
            const std::string u2 = "Город/Школа №1/" + fio2;
            Held expected{{{"Школа №1", fio1}, {md5(orig1)}},
                          {{"Школа №1", fio2}, {md5(orig2)}},
                          {{"Школа №2", "Второй Учитель"}, {}},
                          {{"Школа №3", "Третий Учитель"}, {}}};
            Records records_expected{
                {u1, {fio1, true}},
                {u2, {fio2, true}},
                {"Город/Школа №2/Второй Учитель", {"Второй Учитель", true}},
                {"Другой город/Школа №3/Третий Учитель", {"Третий Учитель", true}}};
            // What the studio is told, by the run after the change.
            std::string tell;
            switch (c) {
                case Case::MovedSchool:
                    put(teacher1 / "new.jpg", fresh);
                    fs::rename(teacher1, second_school / fio1);
                    if (then == AfterRecognise::SyncAgain) {
                        // The service keeps the teacher in its school: nothing goes up from
                        // the folder until it is back there.
                        records_expected[u1].second = false;
                        tell =
                            "перенесена на диске в «Город/Школа №2», а на сервере учитель в "
                            "школе «Школа №1»";
                    } else {
                        tell = "узнана по снимкам — перенесена в школу «Школа №1», как на сервере";
                        // With its records gone, the folder follows the service.
                        expected[{"Школа №1", fio1}] = {md5(orig1), md5(fresh)};
                        std::sort(expected[{"Школа №1", fio1}].begin(),
                                  expected[{"Школа №1", fio1}].end());
                    }
                    break;
                case Case::CopiedRenamed: {
                    const fs::path copy = school_dir / novikova;
                    fs::copy(teacher1, copy);
                    put(copy / "new.jpg", fresh);
                    fs::rename(teacher1, school_dir / (fio1 + " (Петрова)"));
                    // Two folders hold the teacher's own photo: neither is taken, and neither
                    // becomes a teacher of its own.
                    records_expected[u1].second = false;
                    tell = "«Город/Школа №1/Новикова Анна Петровна», «Город/Школа №1/" + fio1 +
                           " (Петрова)» — какая из них его, не угадываем";
                    break;
                }
                case Case::SharedSameSchool:
                case Case::SharedOtherSchool: {
                    const fs::path at =
                        (c == Case::SharedSameSchool ? school_dir : second_school) / novikova;
                    put(at / "group.jpg", group);
                    put(at / "n.jpg", fresh);
                    catalog.edit_reply([&](json& reply) {
                        reply["cities"][0]["orgs"][0]["teachers"].push_back(standin::cat_teacher(
                            40, sidorova,
                            json::array({standin::cat_photo(520, md5(group), 48, 64)})));
                    });
                    expected[{"Школа №1", fio1}] = {md5(orig1), md5(group)};
                    std::sort(expected[{"Школа №1", fio1}].begin(),
                              expected[{"Школа №1", fio1}].end());
                    expected[{"Школа №1", sidorova}] = {md5(group)};
                    const std::string holder =
                        c == Case::SharedSameSchool ? "Школа №1" : "Школа №2";
                    expected[{holder, novikova}] = {md5(fresh)};
                    records_expected["Город/Школа №1/" + sidorova] = {sidorova, true};
                    records_expected["Город/" + holder + "/" + novikova] = {novikova, true};
                    tell = "«Город/" + holder + "/" + novikova +
                           "» только снимки, которые есть и у других учителей";
                    break;
                }
                case Case::Group: {
                    // Sorts after the other teacher's folder, which holds the group portrait too.
                    const std::string renamed = "Яковлева (Учитель1)";
                    fs::rename(teacher1, school_dir / renamed);
                    expected[{"Школа №1", fio1}] = {md5(orig1), md5(group)};
                    expected[{"Школа №1", fio2}] = {md5(orig2), md5(group)};
                    for (const std::string& t : {fio1, fio2})
                        std::sort(expected[{"Школа №1", t}].begin(),
                                  expected[{"Школа №1", t}].end());
                    records_expected.erase(u1);
                    records_expected["Город/Школа №1/" + renamed] = {fio1, true};
                    break;
                }
                case Case::MovedCity:
                    ASSERT_TRUE(service.move_teacher(fio1, "Школа №3"));
                    expected.erase({"Школа №1", fio1});
                    expected[{"Школа №3", fio1}] = {md5(orig1)};
                    records_expected.erase(u1);
                    records_expected["Другой город/Школа №3/" + fio1] = {fio1, true};
                    break;
            }
            const auto files = studio_files();

            switch (then) {
                case AfterRecognise::SyncAgain:
                    break;
                case AfterRecognise::Over: {
                    auto r = restore(false);
                    ASSERT_TRUE(r) << r.error() << ::testing::PrintToString(sent.logs());
                    if (!tell.empty()) {
                        EXPECT_TRUE(told(tell)) << tell << ::testing::PrintToString(sent.logs());
                        tell.clear();
                    }
                    break;
                }
                case AfterRecognise::Deleted:
                    fs::remove(school_dir / MANIFEST_FILE);
                    break;
            }

            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(fmt::format("sync {} after", round + 1));
                auto r = sync();
                ASSERT_TRUE(r) << r.error() << ::testing::PrintToString(sent.logs());
                EXPECT_EQ(held(), expected) << ::testing::PrintToString(sent.logs());
                EXPECT_EQ(records(), records_expected) << ::testing::PrintToString(sent.logs());
                no_twin_records();
                EXPECT_EQ(studio_files(), files);
                if (round == 0 && !tell.empty()) {
                    EXPECT_TRUE(told(tell)) << tell << ::testing::PrintToString(sent.logs());
                }
            }
            if (c == Case::CopiedRenamed) {
                // The studio takes the copied photo out of the new teacher's folder: the one
                // folder left with it is the teacher's, and the other becomes a new teacher.
                fs::remove(school_dir / novikova / "orig1.jpg");
                auto r = sync();
                ASSERT_TRUE(r) << r.error() << ::testing::PrintToString(sent.logs());
                expected[{"Школа №1", novikova}] = {md5(fresh)};
                records_expected.erase(u1);
                records_expected[u1 + " (Петрова)"] = {fio1, true};
                records_expected["Город/Школа №1/" + novikova] = {novikova, true};
                EXPECT_EQ(held(), expected) << ::testing::PrintToString(sent.logs());
                EXPECT_EQ(records(), records_expected) << ::testing::PrintToString(sent.logs());
                no_twin_records();
            }
        }
    }
}

}  // namespace
}  // namespace kev::ops::catalog::test
