// Two ordinary events in a row: something happened on the service (it removed what it held, a
// reply was lost, it renamed what the push made), then the studio overwrote its catalog from the
// service, lost or cut a school's record, refilled from an order or merged a restore. Over the
// next two synchronisations every photo and teacher is on the service once, and nothing the
// service removed comes back.
#include <fstream>

#include "ops/catalog/refill.h"
#include "service_fixture.h"

namespace kev::ops::catalog::test {
namespace {

using nlohmann::json;
using standin::CatalogCall;
using standin::Reply;
using standin::ReplyLoss;

// What the service holds: each teacher's fio with the MD5s of its photos, sorted.
using HeldByTeacher = std::map<std::string, std::vector<std::string>>;

class TwoEvents : public ServiceFixture {
  protected:
    // Each teacher of the service by fio (a fio twice is a twin), and each picture once.
    HeldByTeacher held() {
        HeldByTeacher out;
        std::map<std::string, int> fios;
        std::map<std::string, int> pictures;
        // The callback only reads the reply, which makes this a way to look at the service's tree
        // without a request.
        catalog.edit_reply([&](json& reply) {
            for (const json& c : reply["cities"])
                for (const json& org : c["orgs"])
                    for (const json& t : org["teachers"]) {
                        const std::string fio = t["fio"];
                        ++fios[fio];
                        // Makes the entry even for a teacher with no photos, so such a teacher is
                        // compared too and does not drop out of the result.
                        auto& md5s = out[fio];
                        for (const json& p : t["photos"]) {
                            md5s.push_back(p.value("md5", ""));
                            ++pictures[md5s.back()];
                        }
                        // Sorted so that the order in which photos arrived does not matter in the
                        // comparison.
                        std::sort(md5s.begin(), md5s.end());
                    }
        });
        // Twins have to be counted apart, because the map joins teachers of one name into a single
        // entry and would hide them. The checks run at each call of held().
        for (const auto& [fio, n] : fios)
            EXPECT_EQ(n, 1) << "teacher " << fio << " on the service " << n << " times";
        for (const auto& [md5, n] : pictures)
            EXPECT_EQ(n, 1) << "picture " << md5 << " on the service " << n << " times";
        return out;
    }

    CatalogText refill_order(const std::string& portrait_bytes) {
        const fs::path order = tmp.path() / "order";
        // Stands in for the order's files on disk. The route below gives this same relative path
        // as the source, and the target name "Петров Пётр.jpg" is what makes him the photo's
        // teacher.
        put(order / "album" / "jpg" / "IMG_0001.jpg", portrait_bytes);
        services.site.route(
            "GET", "/api/5/copysortfilessotr",
            Reply::json(json{{"files", json::array({json{{"src", "album/jpg/IMG_0001.jpg"},
                                                         {"dst", "Петров Пётр.jpg"},
                                                         {"src_url", ""}}})}}
                            .dump()));
        api::Album album;
        // Has to match the 5 in the route above, or the request for the file list would find no
        // answer.
        album.id = 5;
        album.org_name = "Школа №1";
        album.org_address = "Город";
        album.city_id = 1;
        album.org_id = 2;
        return run([&](const OpSender& s) {
            return refill_catalog_from_order(*client, root, album, order, s);
        });
    }
};

enum class Cause { Removal, LostReply, Rename };
// What happens at the studio between the mishap and the two synchronisations that are checked.
enum class AfterEvents { Over, Deleted, Cut, Refill, Restore };

const char* cause_name(Cause c) {
    switch (c) {
        case Cause::Removal:
            return "the service removed a teacher and a photo";
        case Cause::LostReply:
            return "an upload's reply was lost";
        case Cause::Rename:
            return "a tree reply was lost, then the service renamed the teacher";
    }
    // Reached only by a value outside the enumerators; it also gives the function a return on
    // every path.
    return "";
}

const char* after_events_name(AfterEvents t) {
    switch (t) {
        case AfterEvents::Over:
            return "«Поверх»";
        case AfterEvents::Deleted:
            return "catalog.json deleted";
        case AfterEvents::Cut:
            return "catalog.json cut";
        case AfterEvents::Refill:
            return "a refill";
        case AfterEvents::Restore:
            return "a merging restore";
    }
    return "";
}

TEST_F(TwoEvents, EveryPhotoAndTeacherIsOnTheServiceOnceAndNothingRemovedComesBack) {
    const Cause causes[] = {Cause::Removal, Cause::LostReply, Cause::Rename};
    const AfterEvents thens[] = {AfterEvents::Over, AfterEvents::Deleted, AfterEvents::Cut,
                                 AfterEvents::Refill, AfterEvents::Restore};
    const fs::path old_teacher = school_dir / "Старый Учитель";
    const fs::path new_teacher = school_dir / "Новый Учитель";
    // Grows by ten for each pairing, while the offsets used below stay under ten, the largest
    // being 7 for the refill's portrait. Thus pictures from different pairings do not share a
    // seed.
    std::uint32_t seed = 100;
    for (const Cause cause : causes) {
        for (const AfterEvents then : thens) {
            SCOPED_TRACE(fmt::format("{}, then {}", cause_name(cause), after_events_name(then)));
            standin::CatalogServiceStandin service(catalog, service_push);
            start_catalog();
            HeldByTeacher expected;
            // The old teacher is expected from the start with no photos; the rename branch leaves
            // it so, and the other two replace the empty list.
            expected["Старый Учитель"] = {};
            seed += 10;
            if (cause == Cause::Removal) {
                const auto olds = put_photos(old_teacher, seed, 2, "s");
                const auto news = put_photos(new_teacher, seed + 2, 2);
                auto r = sync();
                ASSERT_TRUE(r) << r.error();
                ASSERT_EQ(held()["Новый Учитель"], news);
                // Taken from the file on disk, because the service's photo is dropped by its MD5.
                const std::string s0 = digest::md5_hex(get(old_teacher / "s0.jpg"));
                ASSERT_TRUE(service.drop_teacher("Новый Учитель"));
                ASSERT_TRUE(service.drop_photo(s0));
                // This sync lets the studio's records take in the removal before the second event
                // disturbs them.
                r = sync();
                ASSERT_TRUE(r) << r.error();
                // The new teacher gets no entry at all, so its return to the service would break
                // the comparison, just as the return of s0 would.
                expected["Старый Учитель"] = olds;
                std::erase(expected["Старый Учитель"], s0);
            } else if (cause == Cause::LostReply) {
                const auto olds = put_photos(old_teacher, seed, 3, "s");
                service.lose(CatalogCall::Upload, 1, ReplyLoss::Dropped);
                // The sync reports failure, yet the three photos are expected on the service with
                // no further uploads: the reply was lost, not the pictures.
                ASSERT_FALSE(sync());
                expected["Старый Учитель"] = olds;
            } else {
                const auto news = put_photos(new_teacher, seed, 2);
                // Losing the tree reply stops the sync before its photos go out, so the studio
                // does not learn of the teacher it has just created. Its two photos are left for
                // the first sync after the event.
                service.lose(CatalogCall::Tree, 1, ReplyLoss::Dropped);
                ASSERT_FALSE(sync());
                ASSERT_TRUE(service.rename_teacher("Новый Учитель", "Новикова Анна Петровна"));
                expected["Новикова Анна Петровна"] = news;
            }
            // Counted before the second event, so that whatever a restore or refill itself sends
            // is included in the comparison below.
            const std::size_t uploads_before_event = service_push.uploaded_files().size();

            switch (then) {
                case AfterEvents::Over: {
                    auto r = restore(false);
                    ASSERT_TRUE(r) << r.error();
                    break;
                }
                case AfterEvents::Deleted:
                    // Only the school's record goes; the folders and pictures stay, so the next
                    // sync has to recognise them anew.
                    fs::remove(school_dir / MANIFEST_FILE);
                    break;
                case AfterEvents::Cut: {
                    const std::string bytes = get(school_dir / MANIFEST_FILE);
                    // Half of a JSON object has no closing brace and does not parse, so here the
                    // record is present but unreadable, unlike the deleted one.
                    put(school_dir / MANIFEST_FILE, bytes.substr(0, bytes.size() / 2));
                    break;
                }
                case AfterEvents::Refill: {
                    const std::string portrait = photo_at(seed + 7, 48, 64);
                    auto r = refill_order(portrait);
                    ASSERT_TRUE(r) << r.error();
                    // The refill adds a teacher of its own, whose single portrait must reach the
                    // service exactly once.
                    expected["Петров Пётр"] = {digest::md5_hex(portrait)};
                    break;
                }
                case AfterEvents::Restore: {
                    auto r = restore(true);
                    ASSERT_TRUE(r) << r.error();
                    break;
                }
            }

            // The first round may still send what was left over; the second must find nothing to
            // do, so the same totals hold for both. After a rename followed by a refill, that is 1
            // + 2 = 3 uploads above the count taken earlier.
            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(fmt::format("sync {} after", round + 1));
                service.next_round();
                auto r = sync();
                ASSERT_TRUE(r) << r.error() << ::testing::PrintToString(sent.logs());
                EXPECT_EQ(held(), expected) << ::testing::PrintToString(sent.logs());
                no_twin_records();
                // Nothing went twice: only the refill's new photo left after the event.
                EXPECT_EQ(service_push.uploaded_files().size(),
                          uploads_before_event + (then == AfterEvents::Refill ? 1 : 0) +
                              (cause == Cause::Rename ? 2 : 0))
                    << ::testing::PrintToString(sent.logs());
                // Comparing two yes-or-no answers for inequality demands that exactly one of the
                // folders exists: both would be a twin, and neither would mean lost files.
                if (cause == Cause::Rename) {
                    // One folder stands for the teacher, the service's name or the studio's.
                    EXPECT_NE(fs::exists(school_dir / "Новикова Анна Петровна"),
                              fs::exists(new_teacher));
                }
            }
            // The studio's files all stay.
            if (cause == Cause::Removal) {
                // A removal on the service does not reach the disk: both the dropped photo and the
                // dropped teacher's picture keep their files.
                EXPECT_TRUE(fs::exists(old_teacher / "s0.jpg"));
                EXPECT_TRUE(fs::exists(new_teacher / "p0.jpg"));
            }
        }
    }
}

}  // namespace
}  // namespace kev::ops::catalog::test
