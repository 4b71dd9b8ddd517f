// The catalog of the recognition tables: two cities, three schools and four teachers on the
// service, restored into an empty root, with what the service holds and what the records say
// read back.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "service_fixture.h"

namespace kev::ops::catalog::test {

// Each teacher of the service, by school title and fio, with the MD5s of its photos, sorted.
using Held = std::map<std::pair<std::string, std::string>, std::vector<std::string>>;
// Each teacher record, by its folder below the root, with the fio of its teacher on the service
// ("" without one) and whether the folder is there.
using Records = std::map<std::string, std::pair<std::string, bool>>;

// What follows the change, before the synchronisations: nothing, «Поверх», or the first
// school's catalog.json lost.
enum class AfterChange { Sync, Over, Deleted };

inline const char* after_change_name(AfterChange t) {
    switch (t) {
        case AfterChange::Sync:
            return "a sync";
        case AfterChange::Over:
            return "«Поверх»";
        case AfterChange::Deleted:
            return "catalog.json deleted";
    }
    return "";
}

class RecognisedFolders : public ServiceFixture {
  protected:
    using json = nlohmann::json;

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

    // The step after the change; the lines it logged.
    std::vector<std::string> take_step(AfterChange then) {
        switch (then) {
            case AfterChange::Sync:
                break;
            case AfterChange::Over: {
                auto r = restore(false);
                EXPECT_TRUE(r) << r.error() << ::testing::PrintToString(sent.logs());
                return sent.logs();
            }
            case AfterChange::Deleted:
                fs::remove(school_dir / MANIFEST_FILE);
                break;
        }
        return {};
    }

    // One synchronisation after the change: it succeeds, the service holds each teacher once as
    // expected, each record points as expected, no service id has two records, and every photo
    // file of the studio is still there. False when it failed.
    bool checked_sync(const Held& expected, const Records& records_expected,
                      const std::map<std::string, int>& files) {
        auto r = sync();
        EXPECT_TRUE(r) << r.error() << ::testing::PrintToString(sent.logs());
        if (!r)
            return false;
        EXPECT_EQ(held(), expected) << ::testing::PrintToString(sent.logs());
        EXPECT_EQ(records(), records_expected) << ::testing::PrintToString(sent.logs());
        no_twin_records();
        EXPECT_EQ(studio_files(), files);
        return true;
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

}  // namespace kev::ops::catalog::test
