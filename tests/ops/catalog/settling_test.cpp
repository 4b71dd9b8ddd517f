// What the synchronisation after a lost reply settles: a request the service is seen to have
// stored arrived whole, a replacement the service already shows is not sent again, and the
// texts say which fault it was and what the settling found.
#include "service_fixture.h"

namespace kev::ops::catalog::test {
namespace {

using standin::CatalogCall;
using standin::ReplyLoss;

class Settling : public ServiceFixture {};

TEST_F(Settling, ABatchSeenStoredArrivedWholeAndWhatTheServiceRemovedOfItStaysRemoved) {
    for (const ReplyLoss loss : {ReplyLoss::Dropped, ReplyLoss::BadGateway}) {
        SCOPED_TRACE(static_cast<int>(loss));
        standin::CatalogServiceStandin service(catalog, service_push);
        start_catalog();
        const fs::path folder = school_dir / "Старый Учитель";
        put_photos(folder, 70, 2, "new");
        // Hashed file by file, because put_photos returns its MD5s sorted and the order of the
        // files is lost.
        const std::string n0 = digest::md5_hex(get(folder / "new0.jpg"));
        const std::string n1 = digest::md5_hex(get(folder / "new1.jpg"));
        service.lose(CatalogCall::Upload, 1, loss);
        ASSERT_FALSE(sync());
        const std::size_t uploads = service_push.uploaded_files().size();
        // One photo of the batch disappears while the other stays on the service. The one that is
        // left shows that the batch was stored, so the missing one must have been removed there;
        // without that reasoning it would look unsent and go up again.
        ASSERT_TRUE(service.drop_photo(n0));
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            auto r = sync();
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(service_push.uploaded_files().size(), uploads)
                << ::testing::PrintToString(sent.logs());
            EXPECT_EQ(service_photos(service, "Старый Учитель"), std::vector<std::string>{n1});
            if (round == 0) {
                EXPECT_TRUE(sent.logged(
                    "new0.jpg: пакет, в котором фото ушло, сервер сохранил, но этого фото в его "
                    "каталоге нет — снято с сервера, не отправляется снова"))
                    << ::testing::PrintToString(sent.logs());
            }
        }
        // teacher_rec returns a pointer into a static manifest that its next call overwrites, so t
        // has to be used before calling it again.
        const TeacherRec* t = teacher_rec(school_dir, "Старый Учитель");
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->photos.size(), 2u);
        for (const PhotoRec& p : t->photos)
            EXPECT_EQ(p.state, p.file == "new0.jpg" ? STATE_REMOVED : STATE_SYNCED) << p.file;
        EXPECT_TRUE(fs::exists(folder / "new0.jpg"));
    }
}

TEST_F(Settling, AnOriginalReplacingItsPreviewWhoseReplyWasLostGoesOnce) {
    for (const ReplyLoss loss : {ReplyLoss::Dropped, ReplyLoss::BadGateway, ReplyLoss::TimedOut}) {
        SCOPED_TRACE(static_cast<int>(loss));
        standin::CatalogServiceStandin service(catalog, service_push);
        fs::remove_all(root);
        fs::create_directories(root);
        // The same seed in two sizes gives a 30 by 40 preview and a 96 by 128 original. The listed
        // photo is marked as no original but carries the original's ihash, which ties the file put
        // in later to photo 500.
        const std::string preview = photo_at(80, 30, 40);
        const std::string original = photo_at(80, 96, 128);
        catalog.put_file("p/500.webp", preview);
        put(tmp.path() / "original.jpg", original);
        const std::string ihash = hashes_of(tmp.path() / "original.jpg").ihash;
        catalog.set_cities(nlohmann::json::array(
            {standin::cat_city(1, "Город",
                               nlohmann::json::array({standin::cat_org(
                                   2, "Школа №1",
                                   nlohmann::json::array({standin::cat_teacher(
                                       3, "Старый Учитель",
                                       nlohmann::json::array({standin::cat_photo(
                                           500, digest::md5_hex(preview), 30, 40, "/cat/p/500.webp",
                                           false, ihash)}))}))}))}));
        ASSERT_TRUE(restore(true));
        const fs::path folder = school_dir / "Старый Учитель";
        ASSERT_EQ(get(folder / "500.webp"), preview);
        put(folder / "orig.jpg", original);
        // A late answer comes after 2 s, against the 700 ms the client waits; both pass through
        // scaled, so their order holds.
        service.lose(CatalogCall::Upload, 1, loss, kev::testing::scaled(std::chrono::seconds(2)));
        const std::size_t before = service_push.uploaded_files().size();
        ASSERT_FALSE(sync());
        ASSERT_EQ(service_push.uploaded_files().size(), before + 1);
        // The lost request named photo 500, so it was a replacement and not a new photo. The next
        // syncs have to see the original under that id and treat the sending as done.
        ASSERT_EQ(service_push.uploaded_files().back()["photo_id"], 500);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            auto r = sync();
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(service_push.uploaded_files().size(), before + 1)
                << ::testing::PrintToString(sent.logs());
            // One MD5 in the list means the original took the place of the preview and does not
            // sit beside it.
            EXPECT_EQ(service_photos(service, "Старый Учитель"),
                      std::vector<std::string>{digest::md5_hex(original)});
        }
        EXPECT_EQ(get(folder / "orig.jpg"), original);
    }
}

TEST_F(Settling, APortraitSavedOverItsSyncedFileGoesUpWhateverTheTimesSay) {
    enum class Then { OlderTime, RecordsRewrittenAfter };
    for (const Then then : {Then::OlderTime, Then::RecordsRewrittenAfter}) {
        SCOPED_TRACE(then == Then::OlderTime ? "the file keeps an older time"
                                             : "the school's records written after the edit");
        standin::CatalogServiceStandin service(catalog, service_push);
        start_catalog();
        const fs::path folder = school_dir / "Старый Учитель";
        put_photos(folder, 90, 2);
        ASSERT_TRUE(sync());
        const std::uint64_t id = teacher_rec(school_dir, "Старый Учитель")->photos.at(0).photo_id;
        ASSERT_NE(id, 0u);
        // The time of the records is the reference for both cases. In the first the changed file
        // is dated 24 hours before it; in the second the file is 1 s later, but the records are
        // rewritten and dated 2 s later. Either way the file looks older than the records, so its
        // time gives no hint of the edit and the contents have to.
        const auto synced_at = fs::last_write_time(school_dir / MANIFEST_FILE);

        const std::string retouched = photo_at(95, 60, 80);
        put(folder / "p0.jpg", retouched);
        if (then == Then::OlderTime) {
            fs::last_write_time(folder / "p0.jpg", synced_at - std::chrono::hours(24));
        } else {
            fs::last_write_time(folder / "p0.jpg", synced_at + std::chrono::seconds(1));
            ASSERT_TRUE(write_manifest(school_dir, manifest_at(school_dir)));
            fs::last_write_time(school_dir / MANIFEST_FILE, synced_at + std::chrono::seconds(2));
        }
        const std::size_t before = service_push.uploaded_files().size();
        auto r = sync();
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(service_push.uploaded_files().size(), before + 1)
            << ::testing::PrintToString(sent.logs());
        // The changed file keeps its id on the service: it goes up as a replacement for the photo
        // of p0.jpg, not as a new one.
        EXPECT_EQ(service_push.uploaded_files().back()["photo_id"], id);
        EXPECT_TRUE(sent.logged(fmt::format(
            "p0.jpg: файл изменён после синхронизации — отправляется заменой фото photo_id={}",
            id)));
        r = sync();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(service_push.uploaded_files().size(), before + 1);
        const auto held = service_photos(service, "Старый Учитель");
        EXPECT_NE(std::find(held.begin(), held.end(), digest::md5_hex(retouched)), held.end());
    }
}

TEST_F(Settling, ARenamedSchoolFolderWithBrokenRecordsIsTakenAsItsSchoolByItsPhotos) {
    standin::CatalogServiceStandin service(catalog, service_push);
    start_catalog();
    put_photos(school_dir / "Старый Учитель", 120, 2);
    put_photos(school_dir / "Вторая Учительница", 125, 1);
    ASSERT_TRUE(sync());
    const std::size_t uploads = service_push.uploaded_files().size();
    // A new school or teacher would need a tree request, so an unchanged count, next to the upload
    // count, shows that the folder was recognised and not taken for a new school.
    const std::size_t trees = service_push.tree_bodies().size();
    const std::string bytes = get(school_dir / MANIFEST_FILE);
    // Keeping the first third leaves broken records, and the rename below takes away the folder
    // name as well. What remains to identify school 2 is its photos.
    put(school_dir / MANIFEST_FILE, bytes.substr(0, bytes.size() / 3));
    const fs::path renamed = school_dir.parent_path() / "Школа 1 (архив)";
    fs::rename(school_dir, renamed);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto r = sync();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(service_push.tree_bodies().size(), trees)
            << ::testing::PrintToString(sent.logs());
        EXPECT_EQ(service_push.uploaded_files().size(), uploads);
        EXPECT_EQ(service.teachers_named("Старый Учитель"), 1u);
        EXPECT_EQ(service.teachers_named("Вторая Учительница"), 1u);
        // The folder keeps the name it was given, no second one appears under the old name, and
        // the records are rebuilt with school id 2.
        EXPECT_FALSE(fs::exists(school_dir));
        EXPECT_EQ(manifest_at(renamed).org_id, 2u);
        no_twin_records();
    }
}

TEST_F(Settling, TheTextsSayWhichFaultItWasWhatLeftAndWhatTheSettlingFound) {
    struct Case {
        ReplyLoss loss;
        const char* said;
    };
    const Case cases[] = {
        {ReplyLoss::TimedOut, "сервер не ответил за отведённое время"},
        {ReplyLoss::Dropped, "ответ сервера оборвался на полпути"},
        // A catalog upload has no order: the gateway's page says only that the service behind
        // it did not answer.
        {ReplyLoss::BadGateway,
         "сервер ответил 502: вместо ответа сервиса пришла HTML-страница шлюза — сервис за ним "
         "не ответил вовремя"},
    };
    std::uint32_t seed = 140;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        standin::CatalogServiceStandin service(catalog, service_push);
        start_catalog();
        const fs::path folder = school_dir / "Старый Учитель";
        put_photos(folder, seed, 3);
        // Moves past the three photos just used: seeds 140 to 142, then 143 to 145, then 146 to
        // 148, so no two passes share a seed.
        seed += 3;
        service.lose(CatalogCall::Upload, 1, c.loss, kev::testing::scaled(std::chrono::seconds(2)));
        auto r = sync();
        ASSERT_FALSE(r);
        EXPECT_TRUE(sent.logged(fmt::format(
            "пакет 1: ответ сервера не получен ({}) — 3 фото сверим при следующей синхронизации",
            c.said)))
            << ::testing::PrintToString(sent.logs());
        EXPECT_NE(r.error().find("пакетов без ответа сервера 1; ушло без ответа фото 3"),
                  std::string::npos)
            << r.error();
        r = sync();
        ASSERT_TRUE(r) << r.error();
        const TeacherRec* t = teacher_rec(school_dir, "Старый Учитель");
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->photos.size(), 3u);
        EXPECT_TRUE(sent.logged(fmt::format(
            "p0.jpg: ответ на отправку не дошёл, но сервер сохранил фото (photo_id={}) — "
            "записано как отправленное",
            t->photos[0].photo_id)))
            << ::testing::PrintToString(sent.logs());
    }
}

TEST_F(Settling, APhotoListedLateIsNotSaidToBeRemoved) {
    standin::CatalogServiceStandin service(catalog, service_push);
    start_catalog();
    // The reply to the upload arrives and the photo gets its id, but the service's listing lags
    // behind. Unlike the batch in the first test, no neighbour sent with it is there to be seen,
    // so absence from the listing means nothing yet.
    service.list_uploads_after(2);
    const fs::path folder = school_dir / "Старый Учитель";
    const auto md5s = put_photos(folder, 150, 1);
    ASSERT_TRUE(sync());
    const std::uint64_t id = teacher_rec(school_dir, "Старый Учитель")->photos.at(0).photo_id;
    ASSERT_NE(id, 0u);
    const std::size_t uploads = service_push.uploaded_files().size();
    // Three rounds against a delay of 2 go through the time in which the photo is unlisted and
    // past it. In each the record must keep its id and stay synced, with no upload.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        service.next_round();
        auto r = sync();
        ASSERT_TRUE(r) << r.error();
        for (const std::string& line : sent.logs())
            EXPECT_EQ(line.find("снято с сервера"), std::string::npos) << line;
        EXPECT_EQ(service_push.uploaded_files().size(), uploads);
        const TeacherRec* t = teacher_rec(school_dir, "Старый Учитель");
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->photos.size(), 1u);
        EXPECT_EQ(t->photos[0].photo_id, id);
        EXPECT_EQ(t->photos[0].state, STATE_SYNCED);
    }
    EXPECT_EQ(service_photos(service, "Старый Учитель"), md5s);
}

TEST_F(Settling, ASchoolMadeByALostRequestAndRenamedOnTheServiceMakesNoTwin) {
    standin::CatalogServiceStandin service(catalog, service_push);
    start_catalog();
    const fs::path studio = root / "Город" / "Новая школа";
    const fs::path named = root / "Город" / "Гимназия №7";
    const auto md5s = put_photos(studio / "Новый Учитель", 160, 2);
    // The service makes the school and the teacher, but the studio's side does not learn of it.
    // The rename that follows means the folder name no longer matches the school's title either.
    service.lose(CatalogCall::Tree, 1, ReplyLoss::Dropped);
    ASSERT_FALSE(sync());
    ASSERT_TRUE(service.rename_school("Новая школа", "Гимназия №7"));
    // edit_reply is used here just to look at the reply; nothing in it is changed. Each matching
    // title adds 1, since the comparison converts to 0 or 1.
    const auto schools_titled = [&](const std::string& title) {
        std::size_t n = 0;
        catalog.edit_reply([&](nlohmann::json& reply) {
            for (const auto& c : reply["cities"])
                for (const auto& o : c["orgs"])
                    n += o["title"] == title;
        });
        return n;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto r = sync();
        ASSERT_TRUE(r) << r.error() << ::testing::PrintToString(sent.logs());
        // The lost request made the school and the teacher, not this sync.
        EXPECT_NE(r->find("создано: городов 0, школ 0, учителей 0;"), std::string::npos) << *r;
        EXPECT_EQ(schools_titled("Гимназия №7"), 1u);
        EXPECT_EQ(schools_titled("Новая школа"), 0u);
        EXPECT_EQ(service.teachers_named("Новый Учитель"), 1u);
        EXPECT_EQ(service_photos(service, "Новый Учитель"), md5s);
        // Two unequal answers mean that exactly one of the folders exists: the local folder may
        // keep its name or take the service's, but there must not be both or neither.
        EXPECT_NE(fs::exists(studio), fs::exists(named));
        no_twin_records();
    }
}

// An original sent as the replacement of its own preview, with a new photo in the same batch,
// whose reply was lost: the service holds the replacement under the preview's id, so the
// original is that photo now (not a removed one), and a retouch saved over it later goes up.
TEST_F(Settling, AReplacementInABatchWhoseReplyWasLostIsSettledByThePhotoItReplaced) {
    for (const ReplyLoss loss : {ReplyLoss::Dropped, ReplyLoss::BadGateway, ReplyLoss::TimedOut}) {
        // The service lists the photo it holds only as a preview under the preview's MD5, or
        // under the original's (the picture it was sent from once).
        for (const bool listed_as_original : {false, true}) {
            // Uploads are listed one round late in the preview case and at once in the other.
            // next_round, called before the settling sync, brings the late ones in.
            const std::size_t late = listed_as_original ? 0 : 1;
            SCOPED_TRACE(fmt::format("{} {}", int(loss), listed_as_original));
            standin::CatalogServiceStandin service(catalog, service_push);
            service.list_uploads_after(late);
            fs::remove_all(root);
            fs::create_directories(root);
            const std::string preview = photo_at(170, 30, 40);
            const std::string original = photo_at(170, 96, 128);
            catalog.put_file("p/500.webp", preview);
            put(tmp.path() / "original.jpg", original);
            const std::string ihash = hashes_of(tmp.path() / "original.jpg").ihash;
            // In the second variant the listing has the original's MD5 while the file behind it is
            // still the small preview, so the MD5 alone does not show whether the replacement
            // arrived.
            catalog.set_cities(nlohmann::json::array({standin::cat_city(
                1, "Город",
                nlohmann::json::array({standin::cat_org(
                    2, "Школа №1",
                    nlohmann::json::array({standin::cat_teacher(
                        3, "Старый Учитель",
                        nlohmann::json::array({standin::cat_photo(
                            500, digest::md5_hex(listed_as_original ? original : preview), 30, 40,
                            "/cat/p/500.webp", false, ihash)}))}))}))}));
            ASSERT_TRUE(restore(true));
            const fs::path folder = school_dir / "Старый Учитель";
            // Both files are in the folder before the sync, so the replacement and a new photo
            // leave in one batch and one lost reply puts both in doubt.
            put(folder / "orig.jpg", original);
            put(folder / "new.jpg", photo_at(175, 48, 64));
            service.lose(CatalogCall::Upload, 1, loss,
                         kev::testing::scaled(std::chrono::seconds(2)));
            ASSERT_FALSE(sync());
            const std::size_t before = service_push.uploaded_files().size();
            service.next_round();
            auto r = sync();
            ASSERT_TRUE(r) << r.error();
            for (const std::string& line : sent.logs())
                EXPECT_EQ(line.find("снято с сервера"), std::string::npos) << line;
            EXPECT_EQ(service_push.uploaded_files().size(), before);
            const TeacherRec* t = teacher_rec(school_dir, "Старый Учитель");
            ASSERT_NE(t, nullptr);
            for (const PhotoRec& p : t->photos)
                EXPECT_EQ(p.state, STATE_SYNCED) << p.file;

            // A different picture of the original's own size, so the dimensions do not give the
            // change away.
            const std::string retouched = photo_at(178, 96, 128);
            put(folder / "orig.jpg", retouched);
            r = sync();
            ASSERT_TRUE(r) << r.error();
            ASSERT_EQ(service_push.uploaded_files().size(), before + 1)
                << ::testing::PrintToString(sent.logs());
            // Going up under 500 shows that the settling tied orig.jpg to that id; a file without
            // one would be sent as a new photo.
            EXPECT_EQ(service_push.uploaded_files().back()["photo_id"], 500);
            r = sync();
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(service_push.uploaded_files().size(), before + 1);
            const auto held = service_photos(service, "Старый Учитель");
            EXPECT_NE(std::find(held.begin(), held.end(), digest::md5_hex(retouched)), held.end());
        }
    }
}

}  // namespace
}  // namespace kev::ops::catalog::test
