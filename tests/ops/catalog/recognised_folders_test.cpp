// A teacher folder without a record is taken for a teacher's only by that teacher's own pictures
// in it, and only when it is the one such folder: the studio moves a folder to another school,
// copies one as the start of a new teacher and renames the original, puts a group picture into a
// new folder that a new teacher of the service also holds, renames one of two folders holding a
// group portrait; the service moves a teacher to another city. Then nothing, «Поверх» or
// a lost catalog.json, and two synchronisations: each record points where the case says, the
// service holds each teacher once with the pictures the case says, and every file of the studio
// stays.
#include "recognised_fixture.h"

namespace kev::ops::catalog::test {
namespace {

using nlohmann::json;

enum class Case {
    MovedSchool,
    CopiedRenamed,
    SharedSameSchool,
    SharedOtherSchool,
    Group,
    MovedCity
};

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

TEST_F(RecognisedFolders, AFolderIsATeachersOnlyByItsOwnPicturesInOneFolder) {
    const Case cases[] = {Case::MovedSchool,       Case::CopiedRenamed, Case::SharedSameSchool,
                          Case::SharedOtherSchool, Case::Group,         Case::MovedCity};
    std::uint32_t seed = 400;
    for (const Case c : cases) {
        for (const AfterChange then :
             {AfterChange::Sync, AfterChange::Over, AfterChange::Deleted}) {
            SCOPED_TRACE(fmt::format("{}, then {}", case_name(c), after_change_name(then)));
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
                    if (then == AfterChange::Sync) {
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
                    // Сидорова is new to the catalog: no folder of the studio's is looked at
                    // for hers, and nothing is undecided.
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

            take_step(then);
            if (then == AfterChange::Over && !tell.empty()) {
                EXPECT_TRUE(told(tell)) << tell << ::testing::PrintToString(sent.logs());
                tell.clear();
            }

            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(fmt::format("sync {} after", round + 1));
                ASSERT_TRUE(checked_sync(expected, records_expected, files));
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
