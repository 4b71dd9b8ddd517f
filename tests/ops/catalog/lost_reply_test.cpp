// Requests that change the service whose answers never arrived (an error status, a dropped
// connection, a time-out) or that the service refused, and what the service removed by itself:
// over the next synchronisations each folder keeps one record, each photo and teacher reaches
// the service once, and nothing the service removed comes back.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "api/config.h"

#include "ops/catalog/push.h"
#include "ops/catalog/restore.h"
#include "push_fixture.h"
#include "service_fixture.h"
#include "standin/catalog_service_standin.h"
#include "support/time_scale.h"

namespace kev::ops::catalog::test {
namespace {

using nlohmann::json;
using standin::Fault;
using standin::Reply;

// Base for the tests in which the answer to a tree request is lost. It adds only a sync that hands
// its result back and a count of teachers as the service lists them. LostReply derives from it and
// reuses the sync.
class LostTreeReply : public PushFixture {
  protected:
    // The result is returned, not asserted, because the tests expect the sync whose answer is lost
    // to fail and the ones after it to succeed, and they read the error text too.
    CatalogText sync() {
        return run([&](const OpSender& s) { return sync_catalog(*client, root, std::nullopt, s); });
    }
    // How many teachers of the service carry this fio.
    std::size_t service_teachers(const std::string& fio) {
        std::size_t n = 0;
        // The callback only reads: it adds 1 for each match and leaves the reply as it was. Every
        // city and school is walked, so a second teacher of this name under a duplicate school or
        // city also brings the count to 2.
        catalog.edit_reply([&](json& reply) {
            for (const json& c : reply["cities"])
                for (const json& org : c["orgs"])
                    for (const json& t : org["teachers"])
                        n += t["fio"] == fio;
        });
        return n;
    }
};

// Each case loses the answer to one tree request that creates a teacher, then syncs four more
// times. The service has the teacher although the client saw a failure, so later syncs must find
// it again by the record already on disk instead of creating another.
TEST_F(LostTreeReply, EachPhotoGoesUpOnceAndEachFolderKeepsOneRecord) {
    struct Case {
        const char* name;
        Reply lost;
        fs::path teacher;  // below the root: a new teacher, of a known or a new school or city
    };
    // The body is well-formed JSON and the fault is set on top of it, so the answer is lost in the
    // transfer and not for its content.
    Reply dropped = Reply::json(R"({"rows": [{"kind": "city", "local_ref": "x", "id": 1}]})");
    dropped.fault = Fault::CloseMidBody;
    // All cases use the same teacher name, so the counts by name work unchanged. What differs is
    // how much of the path is new: the teacher alone, the school and teacher, or the city, school
    // and teacher.
    const Case cases[] = {
        {"502, a new teacher", Reply::html(502), fs::path("Город") / "Школа №1" / "Новый Учитель"},
        {"502, a new school", Reply::html(502),
         fs::path("Город") / "Новая школа" / "Новый Учитель"},
        {"dropped, a new teacher", dropped, fs::path("Город") / "Школа №1" / "Новый Учитель"},
        {"dropped, a new city", dropped, fs::path("Новый город") / "Школа" / "Новый Учитель"},
    };
    standin::CatalogServiceStandin service(catalog, service_push);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides start afresh: an empty root here and a listing with only the old teacher
        // below. Otherwise the teacher created by the previous case would be counted in this one.
        fs::remove_all(root);
        fs::create_directories(root);
        catalog.set_cities(json::array({standin::cat_city(
            1, "Город",
            json::array({standin::cat_org(
                2, "Школа №1",
                json::array({standin::cat_teacher(3, "Старый Учитель", json::array())}))}))}));
        const std::size_t uploaded = service_push.uploaded_files().size();
        const std::size_t trees = service_push.tree_bodies().size();
        // The restore runs before the new folder exists, so the known school already has its
        // manifest with the old teacher when the new one is added.
        auto r = run([&](const OpSender& s) { return restore_catalog(*client, root, true, s); });
        ASSERT_TRUE(r) << r.error();

        put(root / c.teacher / "a.jpg", photo_at(1, 48, 64));
        put(root / c.teacher / "b.jpg", photo_at(2, 64, 48));
        // Only one tree answer is lost, so the next sync meets a service that answers normally.
        service.lose_tree_answers(1, c.lost);
        r = sync();
        ASSERT_FALSE(r);
        // rfind with position 0 can match only at the start, so this checks that the error begins
        // with the command's name.
        EXPECT_EQ(r.error().rfind("cattree_batch: ", 0), 0u) << r.error();
        // The teacher is on the service even though the sync failed. This is the state the
        // following rounds have to recover from without adding a second one.
        EXPECT_EQ(service_teachers("Новый Учитель"), 1u);

        // The first round settles the lost answer; the other three show that the result is stable,
        // since each must leave the same totals.
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(round);
            r = sync();
            ASSERT_TRUE(r) << r.error();
            // The total covers the failed sync and all rounds so far: two files were put, so two
            // uploads in all, whichever run sent them.
            EXPECT_EQ(service_push.uploaded_files().size(), uploaded + 2);
            const auto records = records_of("Новый Учитель");
            EXPECT_EQ(records.first, 1u);   // teacher records for the folder
            EXPECT_EQ(records.second, 2u);  // their photo records
            EXPECT_EQ(service_teachers("Новый Учитель"), 1u);
        }
        // The folder's record is the one the lost request named, bound to the service's
        // teacher.
        const auto bodies = service_push.tree_bodies();
        // trees was the number of tree requests before this case, so bodies[trees] is its first
        // one, the request whose answer was lost. The size check must come first, or the index
        // could run past the end.
        ASSERT_GT(bodies.size(), trees);
        std::string sent_ref;
        for (const json& row : bodies[trees])
            for (const json& org : row["orgs"])
                for (const json& t : org["teachers"])
                    if (t["fio"] == "Новый Учитель")
                        sent_ref = t["local_ref"];
        const Manifest m = manifest_at(root / c.teacher.parent_path());
        // The manifest is read from the school folder, the parent of the teacher's. The known
        // school has the old teacher and the new one, 2 records; a new school has just the new
        // one. In both cases the new teacher is expected last, hence back() below.
        ASSERT_EQ(m.teachers.size(), c.teacher.parent_path().filename() == "Школа №1" ? 2u : 1u);
        // An equal reference shows that the record written for the lost request was kept and
        // bound, not replaced by one with a fresh reference that the service would take for
        // another teacher.
        EXPECT_EQ(m.teachers.back().local_ref, sent_ref);
        EXPECT_TRUE(m.teachers.back().sotr_id);
        EXPECT_EQ(get(root / c.teacher / "a.jpg"), photo_at(1, 48, 64));
        EXPECT_EQ(get(root / c.teacher / "b.jpg"), photo_at(2, 64, 48));
    }
}

}  // namespace
}  // namespace kev::ops::catalog::test

namespace kev::ops::catalog::test {
namespace {

using standin::CatalogCall;
using standin::ReplyLoss;

class LostReply : public LostTreeReply {
  protected:
    LostReply() { client = quick_client(tmp.path()); }

    // Leaves a root restored from a service that has one city, one school and one teacher without
    // photos. It returns void because ASSERT_TRUE leaves the function it stands in with a plain
    // return.
    void start_catalog() {
        fs::remove_all(root);
        fs::create_directories(root);
        catalog.set_cities(json::array({standin::cat_city(
            1, "Город",
            json::array({standin::cat_org(
                2, "Школа №1",
                json::array({standin::cat_teacher(3, "Старый Учитель", json::array())}))}))}));
        auto r = run([&](const OpSender& s) { return restore_catalog(*client, root, true, s); });
        ASSERT_TRUE(r) << r.error();
    }

    // The photos files of the teacher folder, put now: seed, size.
    std::vector<std::string> put_photos(const fs::path& folder, std::uint32_t first,
                                        std::size_t n) {
        // File i gets the picture of seed first + i, so put_photos(folder, 30, 2) writes p0.jpg
        // from seed 30 and p1.jpg from seed 31. Different seeds give different files to tell apart
        // by MD5.
        std::vector<std::string> md5s;
        for (std::size_t i = 0; i < n; ++i) {
            const std::string bytes = photo_at(first + std::uint32_t(i), 48, 64);
            put(folder / fmt::format("p{}.jpg", i), bytes);
            md5s.push_back(digest::md5_hex(bytes));
        }
        // Sorted so that the list compares directly with service_photos. The order no longer
        // follows the file names: md5s[0] need not belong to p0.jpg.
        std::sort(md5s.begin(), md5s.end());
        return md5s;
    }

    std::vector<std::string> service_photos(standin::CatalogServiceStandin& service,
                                            const std::string& fio) const {
        // Duplicates are kept, so a photo the service holds twice makes the list longer than
        // expected and fails the comparison.
        auto md5s = service.photos_of(fio);
        std::sort(md5s.begin(), md5s.end());
        return md5s;
    }

    // Each file sent since the from-th upload under one client reference, however often it
    // went.
    void each_file_under_one_reference(std::size_t from) const {
        // The set collapses repeats: a file sent twice under one client_ref gives size 1 and
        // passes, while the same MD5 under two references gives 2 and fails. from is the count
        // taken before the run, so uploads of earlier cases are left out.
        std::map<std::string, std::set<std::string>> refs;
        const std::vector<json> files = service_push.uploaded_files();
        for (std::size_t i = from; i < files.size(); ++i)
            refs[files[i].value("md5", "")].insert(files[i].value("client_ref", ""));
        for (const auto& [md5, of] : refs)
            EXPECT_EQ(of.size(), 1u) << md5;
    }

    const TeacherRec* teacher_rec(const fs::path& school_dir, const std::string& dir) const {
        // The manifest is static so that the returned pointer outlives the call. The next call
        // overwrites it, so use the pointer before calling again. A folder without a record gives
        // nullptr.
        static Manifest m;
        m = manifest_at(school_dir);
        for (const TeacherRec& t : m.teachers)
            if (t.dir == dir)
                return &t;
        return nullptr;
    }
};

const char* loss_name(ReplyLoss loss) {
    switch (loss) {
        case ReplyLoss::BadGateway:
            return "applied, 502";
        case ReplyLoss::Dropped:
            return "applied, connection dropped";
        case ReplyLoss::Refused:
            return "refused";
        case ReplyLoss::TimedOut:
            return "applied, answered too late";
        case ReplyLoss::GatewayUnapplied:
            return "not applied, 502";
        case ReplyLoss::ClosedUnapplied:
            return "not applied, connection closed";
    }
    return "";
}

// Runs 2 commands with 4 kinds of loss and 2 listing delays, 16 combinations. Each one loses a
// single call, checks how that sync reports it, then syncs twice more and expects one teacher,
// each photo once and one record for each.
TEST_F(LostReply, EachPhotoAndTeacherReachesTheServiceOnce) {
    struct Command {
        const char* name;
        CatalogCall call;
        const char* teacher;  // the folder the photos are put into
    };
    // The tree call is exercised with a teacher the service does not know yet, the upload call
    // with one it already lists, so that the lost call is the one that matters in each.
    const Command commands[] = {
        {"cattree_batch", CatalogCall::Tree, "Новый Учитель"},
        {"upload_teacher_photos", CatalogCall::Upload, "Старый Учитель"},
    };
    const ReplyLoss losses[] = {ReplyLoss::BadGateway, ReplyLoss::Dropped, ReplyLoss::Refused,
                                ReplyLoss::TimedOut};
    const fs::path school_dir = root / "Город" / "Школа №1";
    for (const Command& c : commands) {
        for (const ReplyLoss loss : losses) {
            // The service lists what it took at once, or only two rounds later.
            for (const std::size_t late : {std::size_t{0}, std::size_t{2}}) {
                SCOPED_TRACE(fmt::format("{}, {}, listed after {}", c.name, loss_name(loss), late));
                standin::CatalogServiceStandin service(catalog, service_push);
                start_catalog();
                service.list_uploads_after(late);
                const std::vector<std::string> md5s =
                    put_photos(school_dir / c.teacher, c.call == CatalogCall::Tree ? 10 : 20, 3);
                service.lose(c.call, 1, loss, kev::testing::scaled(std::chrono::seconds(2)));
                const std::size_t uploads = service_push.upload_bodies().size();
                const std::size_t files_before = service_push.uploaded_files().size();

                auto r = sync();
                // A tree request without a usable answer fails the sync even when refused. The
                // note about settling new records next time must appear only when the service may
                // have applied the request, so a refusal has to come without it.
                if (c.call == CatalogCall::Tree) {
                    ASSERT_FALSE(r);
                    EXPECT_EQ(r.error().rfind("cattree_batch: ", 0), 0u) << r.error();
                    EXPECT_EQ(
                        r.error().ends_with(" — новые записи сверим при следующей синхронизации"),
                        loss != ReplyLoss::Refused)
                        << r.error();
                } else if (loss == ReplyLoss::Refused) {
                    // A refused upload batch does not fail the sync: it ends normally and its
                    // summary counts one batch without an answer.
                    ASSERT_TRUE(r) << r.error();
                    EXPECT_NE(r->find("пакетов без ответа сервера 1"), std::string::npos) << *r;
                } else {
                    ASSERT_FALSE(r) << *r << ::testing::PrintToString(sent.logs());
                    EXPECT_NE(r.error().find("ответ сервера на отправку фото не получен, "
                                             "отправленное сверим при следующей синхронизации"),
                              std::string::npos)
                        << r.error();
                    // Sent once in this run, not again by the client or by the push.
                    EXPECT_EQ(service_push.upload_bodies().size(), uploads + 1);
                }
                for (int round = 0; round < 2; ++round) {
                    SCOPED_TRACE(round);
                    // The round advances before each sync, so with late equal to 2 the first sync
                    // here runs one round after the lost call and the second two rounds after.
                    service.next_round();
                    r = sync();
                    ASSERT_TRUE(r) << r.error();
                    EXPECT_EQ(service.teachers_named(c.teacher), 1u);
                    EXPECT_EQ(service_photos(service, c.teacher), md5s);
                    const auto records = records_of(c.teacher);
                    EXPECT_EQ(records.first, 1u);
                    EXPECT_EQ(records.second, md5s.size());
                }
                // A batch the service may hold goes again only under its own references.
                if (loss != ReplyLoss::Refused)
                    each_file_under_one_reference(files_before);
                // After two answered syncs nothing may still be waiting: a record left in
                // STATE_SENT would mean the photo's fate was never settled.
                const TeacherRec* t = teacher_rec(school_dir, c.teacher);
                ASSERT_NE(t, nullptr);
                for (const PhotoRec& p : t->photos)
                    EXPECT_NE(p.state, STATE_SENT) << p.file;
            }
        }
    }
}

// Here the first sync is answered in full, and the service then changes by itself or lists late.
// Three more syncs must send neither a photo nor a tree request, and must leave the studio's files
// and the single teacher record in place.
TEST_F(LostReply, WhatTheServiceRemovedStaysRemoved) {
    enum class Change { DropTeacher, DropPhoto, DropPhotoAndCopyIt, ListLate };
    struct Case {
        const char* name;
        Change change;
    };
    const Case cases[] = {
        {"the teacher dropped", Change::DropTeacher},
        {"a photo dropped", Change::DropPhoto},
        {"a photo dropped, its copy put beside it", Change::DropPhotoAndCopyIt},
        {"an upload listed only three rounds later", Change::ListLate},
    };
    const fs::path school_dir = root / "Город" / "Школа №1";
    const fs::path folder = school_dir / "Новый Учитель";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin::CatalogServiceStandin service(catalog, service_push);
        start_catalog();
        if (c.change == Change::ListLate)
            service.list_uploads_after(3);
        const std::vector<std::string> md5s = put_photos(folder, 30, 2);
        const std::size_t before = service_push.uploaded_files().size();
        auto r = sync();
        ASSERT_TRUE(r) << r.error();
        // Both totals are taken after the successful sync, so any later growth means something was
        // sent again.
        const std::size_t uploads = service_push.uploaded_files().size();
        const std::size_t trees = service_push.tree_bodies().size();
        ASSERT_EQ(uploads, before + 2);

        std::vector<std::string> left = md5s;
        // Worked out from the file itself because md5s is sorted and does not tell which entry is
        // p0.jpg.
        const std::string p0 = digest::md5_hex(get(folder / "p0.jpg"));
        if (c.change == Change::DropTeacher) {
            ASSERT_TRUE(service.drop_teacher("Новый Учитель"));
            left.clear();
        } else if (c.change == Change::DropPhoto || c.change == Change::DropPhotoAndCopyIt) {
            ASSERT_TRUE(service.drop_photo(p0));
            std::erase(left, p0);
        }
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            service.next_round();
            r = sync();
            ASSERT_TRUE(r) << r.error();
            // The copy is put after the first sync, so the removal is already known when rounds 1
            // and 2 meet it. It has the same bytes and so the same MD5 as the removed photo, and
            // must not bring it back under another name.
            if (round == 0 && c.change == Change::DropPhotoAndCopyIt)
                put(folder / "копия.jpg", get(folder / "p0.jpg"));
            // A new photo in the dropped teacher's folder waits for the studio to move it.
            if (round == 0 && c.change == Change::DropTeacher)
                put(folder / "новое.jpg", photo_at(39, 48, 64));
            // Holds in every round, including those after the copy or the new photo was put:
            // neither may cause an upload.
            EXPECT_EQ(service_push.uploaded_files().size(), uploads);
            EXPECT_EQ(service_push.tree_bodies().size(), trees);
            EXPECT_EQ(service.teachers_named("Новый Учитель"),
                      c.change == Change::DropTeacher ? 0u : 1u);
            // What the service listed in the end is there once, and the files stay.
            if (c.change != Change::ListLate || round == 2) {
                // With the upload listed three rounds late, next_round has been called three times
                // only by round 2, so the list is compared only then. The other cases are compared
                // in every round.
                EXPECT_EQ(service_photos(service, "Новый Учитель"), left);
            }
            // The folder keeps its one record even when the service dropped the teacher; losing it
            // would make the folder look like a new teacher to create.
            EXPECT_EQ(records_of("Новый Учитель").first, 1u);
            EXPECT_TRUE(fs::exists(folder / "p0.jpg"));
            EXPECT_TRUE(fs::exists(folder / "p1.jpg"));
        }
        if (c.change == Change::DropTeacher) {
            EXPECT_TRUE(
                sent.logged("учитель «Новый Учитель» снят с сервера — не отправляется, "
                            "пока вы не перенесёте фото в другого учителя"));
        }
    }
}

}  // namespace
}  // namespace kev::ops::catalog::test

namespace kev::ops::catalog::test {
namespace {

// The quota answer comes too late to be used. The sync must still succeed and send both photos,
// and must not spend another wait on the same question.
TEST_F(LostReply, AQuotaLookupThatGoesUnansweredIsNotAskedAgainInTheRun) {
    standin::CatalogServiceStandin service(catalog, service_push);
    start_catalog();
    const std::vector<std::string> md5s =
        put_photos(root / "Город" / "Школа №1" / "Старый Учитель", 40, 2);
    Reply late = Reply::json(R"({"quota": {"cat_photos": {"limit": 10, "used": 0}}})");
    late.delay = kev::testing::scaled(std::chrono::seconds(2));
    services.site.route("GET", "/api/lr/status", late);
    auto r = sync();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(requests_to("/api/lr/status"), 1u);
    EXPECT_EQ(service_photos(service, "Старый Учитель"), md5s);
}

}  // namespace
}  // namespace kev::ops::catalog::test

namespace kev::ops::catalog::test {
namespace {

// A synced photo is saved over with another picture under the same name. It must go up as a
// replacement of the same photo_id, not as a new photo, and once more only if the first attempt
// was refused.
TEST_F(LostReply, APhotoSavedOverItsSyncedFileGoesAsItsReplacementOnce) {
    struct Case {
        const char* name;
        std::optional<ReplyLoss> loss;
    };
    const Case cases[] = {
        {"answered", std::nullopt},
        {"applied, connection dropped", ReplyLoss::Dropped},
        {"applied, 502", ReplyLoss::BadGateway},
        {"refused", ReplyLoss::Refused},
    };
    const fs::path school_dir = root / "Город" / "Школа №1";
    const fs::path folder = school_dir / "Старый Учитель";
    std::uint32_t seed = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin::CatalogServiceStandin service(catalog, service_push);
        start_catalog();
        put_photos(folder, seed, 2);
        seed += 2;
        auto r = sync();
        ASSERT_TRUE(r) << r.error();
        // The id given by the first sync is what the replacement must name, so it is taken before
        // p0.jpg changes, and a zero would make the checks below meaningless.
        const std::uint64_t id = teacher_rec(school_dir, "Старый Учитель")->photos.at(0).photo_id;
        ASSERT_NE(id, 0u);

        // The studio retouches p0.jpg in place, at another size.
        const std::string retouched = photo_at(++seed, 60, 80);
        put(folder / "p0.jpg", retouched);
        // Saved after the sync, as the studio does, even when the clock has not ticked since.
        fs::last_write_time(folder / "p0.jpg", fs::last_write_time(school_dir / MANIFEST_FILE) +
                                                   std::chrono::seconds(1));
        const std::string md5 = digest::md5_hex(retouched);
        const std::string p1 = digest::md5_hex(get(folder / "p1.jpg"));
        if (c.loss)
            service.lose(CatalogCall::Upload, 1, *c.loss);
        const std::size_t before = service_push.uploaded_files().size();
        r = sync();
        // The sync succeeds when the upload is answered or refused, and fails when the reply to an
        // applied upload is lost (Dropped or BadGateway).
        EXPECT_EQ(bool(r), !c.loss || *c.loss == ReplyLoss::Refused) << (r ? *r : r.error());
        const std::vector<json> files = service_push.uploaded_files();
        ASSERT_EQ(files.size(), before + 1);
        EXPECT_EQ(files.back()["filename"], "p0.jpg");
        EXPECT_EQ(files.back()["photo_id"], id);
        EXPECT_TRUE(sent.logged(fmt::format(
            "p0.jpg: файл изменён после синхронизации — отправляется заменой фото photo_id={}",
            id)));

        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            r = sync();
            ASSERT_TRUE(r) << r.error();
            // Only a replacement the service surely did not take goes again, once.
            const std::size_t again = c.loss == ReplyLoss::Refused ? 1 : 0;
            EXPECT_EQ(service_push.uploaded_files().size(), before + 1 + again);
            // The MD5 of the old p0.jpg is not in the list, so the new picture must have taken its
            // place and not been added beside it.
            std::vector<std::string> expected{md5, p1};
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(service_photos(service, "Старый Учитель"), expected);
            const TeacherRec* t = teacher_rec(school_dir, "Старый Учитель");
            ASSERT_NE(t, nullptr);
            // Still two records: the first keeps its photo_id but now has the MD5 and the 60 by 80
            // size of the new file, so the replacement was taken over into the existing record.
            ASSERT_EQ(t->photos.size(), 2u);
            EXPECT_EQ(t->photos[0].photo_id, id);
            EXPECT_EQ(t->photos[0].md5, md5);
            EXPECT_EQ(t->photos[0].w, 60u);
            EXPECT_EQ(t->photos[0].h, 80u);
            EXPECT_EQ(t->photos[0].state, STATE_SYNCED);
        }
        EXPECT_EQ(get(folder / "p0.jpg"), retouched);
    }
}

}  // namespace
}  // namespace kev::ops::catalog::test

namespace kev::ops::catalog::test {
namespace {

// A larger copy of a synced photo is put under another name and sent in that photo's place, but
// the reply is lost. The next sync must recognise the picture on the service as its own and move
// the record to the larger file without sending again.
TEST_F(LostReply, ALargerCopySentInThePhotosPlaceIsTakenByTheNextPullWhenItsReplyWasLost) {
    const fs::path school_dir = root / "Город" / "Школа №1";
    const fs::path folder = school_dir / "Старый Учитель";
    standin::CatalogServiceStandin service(catalog, service_push);
    start_catalog();
    put(folder / "p0.jpg", photo_at(60, 48, 64));
    auto r = sync();
    ASSERT_TRUE(r) << r.error();
    const std::uint64_t id = teacher_rec(school_dir, "Старый Учитель")->photos.at(0).photo_id;

    // Seed 60 again at twice the width and height (48 by 64 becomes 96 by 128), so it is the same
    // picture in a larger size, unlike the retouched one in the test above.
    const std::string big = photo_at(60, 96, 128);
    put(folder / "big.jpg", big);
    service.lose(CatalogCall::Upload, 1, ReplyLoss::Dropped);
    const std::size_t before = service_push.uploaded_files().size();
    r = sync();
    ASSERT_FALSE(r);
    ASSERT_EQ(service_push.uploaded_files().size(), before + 1);
    // The upload names the existing photo_id, which makes it a replacement and not a second photo
    // of the teacher.
    EXPECT_EQ(service_push.uploaded_files().back()["photo_id"], id);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        r = sync();
        ASSERT_TRUE(r) << r.error();
        // The one upload from the failed sync is all there may be: the service applied it, so both
        // rounds must settle it from the listing alone.
        EXPECT_EQ(service_push.uploaded_files().size(), before + 1);
        EXPECT_EQ(service_photos(service, "Старый Учитель"),
                  std::vector<std::string>{digest::md5_hex(big)});
        const TeacherRec* t = teacher_rec(school_dir, "Старый Учитель");
        ASSERT_NE(t, nullptr);
        // One record under the old photo_id, now pointing at big.jpg with width 96. A second
        // record would mean the larger copy was taken for a new photo.
        ASSERT_EQ(t->photos.size(), 1u);
        EXPECT_EQ(t->photos[0].photo_id, id);
        EXPECT_EQ(t->photos[0].file, "big.jpg");
        EXPECT_EQ(t->photos[0].w, 96u);
        EXPECT_EQ(get(folder / "big.jpg"), big);
    }
}

}  // namespace
}  // namespace kev::ops::catalog::test
