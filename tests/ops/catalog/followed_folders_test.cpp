// One ordinary change on either side (the studio renames a folder holding only the service's
// previews; the service renames a teacher, moves it to another school, removes a school, or
// removes a photo of a batch whose reply was lost), then one thing the studio does to its
// catalog. Over the next two synchronisations the service holds each teacher and photo once,
// none by an old name, nothing it removed comes back, and every file the studio had stays.
#include "service_fixture.h"

namespace kev::ops::catalog::test {
namespace {

using nlohmann::json;
using standin::CatalogCall;
using standin::ReplyLoss;

// Each teacher of the service, by school title and fio, with the MD5s of its photos, sorted.
using Held = std::map<std::pair<std::string, std::string>, std::vector<std::string>>;

// The change made first, on the studio's side for StudioRename and on the service's for the
// others. A new value needs its text in change_name(), a place in the test's list and a case that
// brings the expected state in line with it.
enum class Change { StudioRename, ServiceRename, ServiceMove, SchoolRemoved, PhotoRemoved };
// What the studio does next, before the two checked synchronisations. Over and Restore both call
// restore(), with false and with true; Cut and Deleted spoil one school's manifest; Nothing shows
// the change followed undisturbed.
enum class AfterFollow { Nothing, Over, Cut, Deleted, Restore };

const char* change_name(Change c) {
    switch (c) {
        case Change::StudioRename:
            return "the studio renamed a folder of previews only";
        case Change::ServiceRename:
            return "the service renamed a teacher";
        case Change::ServiceMove:
            return "the service moved a teacher to another school";
        case Change::SchoolRemoved:
            return "the service removed a school";
        case Change::PhotoRemoved:
            return "the service removed a photo of a batch whose reply was lost";
    }
    return "";
}

const char* after_follow_name(AfterFollow t) {
    switch (t) {
        case AfterFollow::Nothing:
            return "nothing";
        case AfterFollow::Over:
            return "«Поверх»";
        case AfterFollow::Cut:
            return "catalog.json cut";
        case AfterFollow::Deleted:
            return "catalog.json deleted";
        case AfterFollow::Restore:
            return "a merging restore";
    }
    return "";
}

class FollowedFolders : public ServiceFixture {
  protected:
    // Reads the service's state through its catalog reply, which the callback leaves unedited, and
    // reports twins as it goes. The result can be compared directly with an expected Held.
    Held held() {
        Held out;
        std::map<std::string, int> pictures;
        std::map<std::string, int> fios;
        catalog.edit_reply([&](json& reply) {
            for (const json& c : reply["cities"])
                for (const json& org : c["orgs"])
                    for (const json& t : org["teachers"]) {
                        // Counted by fio across all schools. A teacher moved to Школа №2 but left
                        // in Школа №1 as well would have two different keys in the result, and
                        // this count of 2 names the fault plainly.
                        ++fios[t["fio"]];
                        // Looking the key up creates it, so a teacher without photos still
                        // appears, with an empty list, as Второй Учитель does at the start.
                        auto& md5s = out[{org["title"], t["fio"]}];
                        for (const json& p : t["photos"]) {
                            // A photo without an MD5 is kept as an empty text, so it shows up as a
                            // difference instead of vanishing from the comparison.
                            md5s.push_back(p.value("md5", ""));
                            ++pictures[md5s.back()];
                        }
                        std::sort(md5s.begin(), md5s.end());
                    }
        });
        for (const auto& [fio, n] : fios)
            EXPECT_EQ(n, 1) << "teacher " << fio << " on the service " << n << " times";
        for (const auto& [md5, n] : pictures)
            EXPECT_EQ(n, 1) << "picture " << md5 << " on the service " << n << " times";
        return out;
    }

    // Город (1) / Школа №1 (2) with Старый Учитель (3) and Школа №2 (4) with Второй Учитель (5);
    // the first teacher's one photo 510 held on the service as a preview only.
    void start_two_schools() {
        // Each combination begins with an empty catalog folder, so no manifest, journal or photo
        // of the combination before it can affect the result.
        fs::remove_all(root);
        fs::create_directories(root);
        catalog.put_file("p/510.webp", preview);
        catalog.set_cities(json::array({standin::cat_city(
            1, "Город",
            json::array(
                {standin::cat_org(2, "Школа №1",
                                  json::array({standin::cat_teacher(
                                      3, "Старый Учитель",
                                      json::array({standin::cat_photo(510, original_md5, 96, 128,
                                                                      "/cat/p/510.webp")}))})),
                 standin::cat_org(
                     4, "Школа №2",
                     json::array({standin::cat_teacher(5, "Второй Учитель", json::array())}))}))}));
        // The restore builds the studio's side from the service's, which leaves the first
        // teacher's folder with 510.webp and no original.
        auto r = restore(true);
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(get(old_teacher / "510.webp"), preview);
    }

    // Every file of the catalog folder below the root, but the program's own records.
    std::map<std::string, std::string> studio_files() const {
        // Keyed by content, so a photo counts as kept wherever a followed rename or move has put
        // it; the path serves for the failure message. Previews are left out along with the
        // records, since they come from the service and are not the studio's own files.
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            const std::string name = e.path().filename().string();
            if (e.is_regular_file() && !name.ends_with(".json") && !name.ends_with(".bak") &&
                !name.ends_with(".webp"))
                out[digest::md5_hex(get(e.path()))] = fs::relative(e.path(), root).string();
        }
        return out;
    }

    // The same picture in two sizes. The service lists photo 510 by the MD5 of the 96 × 128
    // original but holds just the 30 × 40 preview, so the preview's own MD5 is not the one
    // expected in held().
    const std::string preview = photo_at(90, 30, 40);
    const std::string original_md5 = digest::md5_hex(photo_at(90, 96, 128));
    const fs::path old_teacher = school_dir / "Старый Учитель";
    const fs::path second_school = root / "Город" / "Школа №2";
};

TEST_F(FollowedFolders, NoTeacherOrPhotoTwiceNoneByAnOldNameAndNothingRemovedBack) {
    const Change changes[] = {Change::StudioRename, Change::ServiceRename, Change::ServiceMove,
                              Change::SchoolRemoved, Change::PhotoRemoved};
    const AfterFollow thens[] = {AfterFollow::Nothing, AfterFollow::Over, AfterFollow::Cut,
                                 AfterFollow::Deleted, AfterFollow::Restore};
    // Raised by 10 for each of the 25 combinations, from 310 to 550, while a combination makes two
    // photos at most, so their seeds do not overlap.
    std::uint32_t seed = 300;
    for (const Change change : changes) {
        for (const AfterFollow then : thens) {
            SCOPED_TRACE(fmt::format("{}, then {}", change_name(change), after_follow_name(then)));
            standin::CatalogServiceStandin service(catalog, service_push);
            start_two_schools();
            seed += 10;
            Held expected;
            expected[{"Школа №1", "Старый Учитель"}] = {original_md5};
            expected[{"Школа №2", "Второй Учитель"}] = {};
            // The school whose records the studio then loses.
            fs::path touched = school_dir;
            switch (change) {
                case Change::StudioRename:
                    // The expected state stays as it was: renaming a folder that holds nothing but
                    // previews must not rename the teacher on the service or add a second one.
                    fs::rename(old_teacher, school_dir / "Старый Учитель (Петрова)");
                    break;
                case Change::ServiceRename:
                case Change::ServiceMove: {
                    // The two photos are synchronised before the service makes its change, so the
                    // teacher has uploaded originals as well as photo 510. The lists are sorted
                    // because held() sorts its own.
                    auto mine = put_photos(old_teacher, seed, 2, "s");
                    auto r = sync();
                    ASSERT_TRUE(r) << r.error();
                    mine.push_back(original_md5);
                    std::sort(mine.begin(), mine.end());
                    expected.erase({"Школа №1", "Старый Учитель"});
                    if (change == Change::ServiceRename) {
                        ASSERT_TRUE(service.rename_teacher("Старый Учитель", "Петрова Анна"));
                        expected[{"Школа №1", "Петрова Анна"}] = mine;
                    } else {
                        ASSERT_TRUE(service.move_teacher("Старый Учитель", "Школа №2"));
                        expected[{"Школа №2", "Старый Учитель"}] = mine;
                    }
                    break;
                }
                case Change::SchoolRemoved: {
                    put_photos(second_school / "Второй Учитель", seed, 2, "d");
                    auto r = sync();
                    ASSERT_TRUE(r) << r.error();
                    ASSERT_TRUE(service.drop_school("Школа №2"));
                    // This second synchronisation lets the studio's side learn of the removal
                    // first. What follows then tests whether losing that school's records makes
                    // its two photos look new and sends them back.
                    r = sync();
                    ASSERT_TRUE(r) << r.error();
                    expected.erase({"Школа №2", "Второй Учитель"});
                    touched = second_school;
                    break;
                }
                case Change::PhotoRemoved: {
                    auto mine = put_photos(old_teacher, seed, 2, "n");
                    // The service keeps the batch although the studio sees the synchronisation
                    // fail; dropping n0 below succeeds for that reason. The next synchronisation
                    // must settle the lost reply without sending n0 again, leaving n1 and photo
                    // 510.
                    service.lose(CatalogCall::Upload, 1, ReplyLoss::Dropped);
                    ASSERT_FALSE(sync());
                    const std::string n0 = digest::md5_hex(get(old_teacher / "n0.jpg"));
                    ASSERT_TRUE(service.drop_photo(n0));
                    auto r = sync();
                    ASSERT_TRUE(r) << r.error();
                    std::erase(mine, n0);
                    mine.push_back(original_md5);
                    std::sort(mine.begin(), mine.end());
                    expected[{"Школа №1", "Старый Учитель"}] = mine;
                    break;
                }
            }
            // Both are taken after the change and its own synchronisations, so the uploads those
            // needed are not counted against the rounds below.
            const auto files = studio_files();
            const std::size_t uploads = service_push.uploaded_files().size();

            switch (then) {
                case AfterFollow::Nothing:
                    break;
                case AfterFollow::Over: {
                    auto r = restore(false);
                    ASSERT_TRUE(r) << r.error();
                    break;
                }
                case AfterFollow::Cut: {
                    const std::string bytes = get(touched / MANIFEST_FILE);
                    // Half of the bytes leaves a file that exists but breaks off midway, a
                    // different case from the missing one below.
                    put(touched / MANIFEST_FILE, bytes.substr(0, bytes.size() / 2));
                    break;
                }
                case AfterFollow::Deleted:
                    fs::remove(touched / MANIFEST_FILE);
                    break;
                case AfterFollow::Restore: {
                    auto r = restore(true);
                    ASSERT_TRUE(r) << r.error();
                    break;
                }
            }

            // The first round meets the damage or the restored folders; the second shows that the
            // outcome is stable and that nothing was put off until later.
            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(fmt::format("sync {} after", round + 1));
                auto r = sync();
                ASSERT_TRUE(r) << r.error() << ::testing::PrintToString(sent.logs());
                EXPECT_EQ(held(), expected) << ::testing::PrintToString(sent.logs());
                // No step after the snapshot adds a photo, so any further upload would be one the
                // service already had or had removed.
                EXPECT_EQ(service_push.uploaded_files().size(), uploads)
                    << ::testing::PrintToString(sent.logs());
                no_twin_records();
                // Every file the studio had is there, and not twice.
                for (const auto& [md5, path] : files) {
                    bool found = false;
                    for (const auto& [now_md5, now_path] : studio_files())
                        found = found || now_md5 == md5;
                    EXPECT_TRUE(found) << path;
                }
                // With each earlier content found above, an equal count also rules out extra files
                // with new content.
                EXPECT_EQ(studio_files().size(), files.size());
            }
        }
    }
}

}  // namespace
}  // namespace kev::ops::catalog::test
