// The photos of the push: the upload in batches of four with the cat_photos quota, replies that
// fail, come back unreadable or in another order, and the synchronisation's combined text (the
// duplicate rule has push_duplicates_test.cpp).
#include <algorithm>
#include <map>
#include <span>

#include <fmt/format.h>
#include "ops/photos/image_decode.h"
#include "ops/photos/jpeg_encode.h"

#include "ops/catalog/catalog_names.h"
#include "ops/catalog/folder_listing.h"
#include "ops/catalog/pull.h"
#include "ops/catalog/refill.h"
#include "ops/catalog/restore.h"
#include "ops/catalog/server_catalog.h"
#include "push_fixture.h"
#include "standin/catalog_archive_standin.h"
#include "util/base64.h"

namespace kev::ops::catalog::test {
namespace {

using nlohmann::json;
using standin::Reply;

class PushPhotos : public PushFixture {
  protected:
    void SetUp() override { known_school(); }
    // n photos of Анна, each of its own size: p0 the smallest.
    void anna_photos(int n) {
        // The width grows by two per photo, so p0 is 20 × 30 and p8 is 36 × 30. The differing
        // first argument keeps the pictures from being taken for copies of one another, which
        // would change the counts.
        for (int i = 0; i < n; ++i)
            put(anna / fmt::format("p{}.jpg", i), picture(10 + i, 20 + i * 2, 30));
    }
    std::vector<std::string> sent_names() const {
        std::vector<std::string> out;
        for (const json& f : service_push.uploaded_files())
            out.push_back(f["filename"]);
        return out;
    }
    // The min keeps the iterator from stepping before begin() when fewer than n pairs were
    // reported. The result is then shorter than asked for, and the comparison in the test fails
    // cleanly.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> last_progress(std::size_t n) const {
        auto all = sent.progress();
        return {all.end() - static_cast<std::ptrdiff_t>(std::min(n, all.size())), all.end()};
    }
};

TEST_F(PushPhotos, NewPhotosGoLargestFirstInBatchesOfFour) {
    anna_photos(9);
    // A file that is not an image must not enter the count: the log line below says 9 files, not
    // 10.
    put(anna / "notes.txt", "x");
    auto r = push();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "создано: городов 0, школ 0, учителей 0; фото отправлено 9 (новых 9)");
    EXPECT_TRUE(sent.logged("Проверяем 9 файлов на дубли…"));
    const auto bodies = service_push.upload_bodies();
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[0]["files"].size(), 4u);
    EXPECT_EQ(bodies[1]["files"].size(), 4u);
    EXPECT_EQ(bodies[2]["files"].size(), 1u);
    EXPECT_EQ(sent_names(),
              (std::vector<std::string>{"p8.jpg", "p7.jpg", "p6.jpg", "p5.jpg", "p4.jpg", "p3.jpg",
                                        "p2.jpg", "p1.jpg", "p0.jpg"}));
    // The upload reports the running total once a batch is answered: 4, 8, then 9 of 9. Only the
    // last three pairs are compared, because progress is also reported while the files are being
    // checked.
    EXPECT_EQ(last_progress(3),
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{4, 9}, {8, 9}, {9, 9}}));

    // The third batch holds p0.jpg alone, since nine photos split into 4 + 4 + 1. The object is
    // copied because two of its fields are erased before the comparison.
    json f = bodies[2]["files"][0];
    const auto h = hashes_of(anna / "p0.jpg");
    const std::string preview = base64::decode(f["data_small"].get<std::string>()).value();
    auto decoded = photos::decode_image(
        std::span(reinterpret_cast<const std::uint8_t*>(preview.data()), preview.size()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(photos::detect_format(
                  std::span(reinterpret_cast<const std::uint8_t*>(preview.data()), preview.size())),
              photos::ImageFormat::Webp);
    // The height sets the scale: 1000 / 30 is 33.3, and 20 times that is 666.7, which rounds to
    // 667.
    EXPECT_EQ(decoded->width, 667u);  // 20 × 30 enlarged into 1000 × 1000
    EXPECT_EQ(decoded->height, 1000u);
    const std::string client_ref = f["client_ref"];
    // The preview has been checked by decoding it and client_ref is compared with the record
    // further down. With both taken out, the rest is compared as a whole object, so a missing or
    // an additional field fails the test.
    f.erase("data_small");
    f.erase("client_ref");
    EXPECT_EQ(f, json({{"city", "Тверь"},
                       {"city_id", 69},
                       {"filename", "p0.jpg"},
                       {"height", 30},
                       {"imagehash", h.ihash},
                       {"md5", h.md5},
                       {"org_id", 410},
                       {"organization", "Гимназия №5"},
                       {"photo_id", nullptr},
                       {"teacher", "Иванова Анна"},
                       {"teacher_id", 9},
                       {"width", 20}}));

    const TeacherRec t = anna_rec(manifest_at(school));
    ASSERT_EQ(t.photos.size(), 9u);
    // Records are appended in the order of sending, so the last one belongs to the smallest photo.
    const PhotoRec& rec = t.photos.back();
    EXPECT_EQ(rec.file, "p0.jpg");
    EXPECT_EQ(rec.state, STATE_SYNCED);
    EXPECT_EQ(rec.orig, ORIG_PRESENT);
    // The record keeps the very client_ref that went out in the request, the value by which an
    // answer is paired with its photo.
    EXPECT_EQ(rec.client_ref, client_ref);
    EXPECT_EQ(rec.ph64, h.ph64);
    const Journal j = read_catalog_journal(root);
    // The journal is keyed by the service's photo id written in decimal, and at() throws when the
    // entry is absent.
    const JournalPhoto& jp = j.photos.at(std::to_string(rec.photo_id));
    EXPECT_EQ(jp.file, (anna / "p0.jpg").string());
    EXPECT_EQ(jp.sotr_id, 9u);
    EXPECT_EQ(jp.org_id, 410u);

    // Everything has a record now: no count, no progress, no request.
    r = push();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(service_push.upload_bodies().size(), 3u);
    EXPECT_TRUE(sent.progress().empty());
    EXPECT_FALSE(sent.logged("Проверяем 9 файлов на дубли…"));
}

TEST_F(PushPhotos, CatPhotosQuotaCutsTheQueue) {
    struct Case {
        json quota;
        std::vector<std::string> names;
        bool logged;
    };
    // What may be sent is limit minus used. 10 − 7 leaves three, and the largest three go. 1 − 4
    // is below zero and must count as nothing left instead of wrapping round to a huge unsigned
    // number. Without a quota all five go and the line about cutting is not logged.
    const Case cases[] = {
        {{{"cat_photos", {{"limit", 10}, {"used", 7}}}}, {"p4.jpg", "p3.jpg", "p2.jpg"}, true},
        {{{"cat_photos", {{"limit", 1}, {"used", 4}}}}, {}, true},
        {nullptr, {"p4.jpg", "p3.jpg", "p2.jpg", "p1.jpg", "p0.jpg"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quota.dump());
        // The rounds share one catalog, so the folder and the teacher's photo records are both
        // cleared. A record left behind would make its file count as sent already, and the round
        // would queue fewer than five.
        fs::remove_all(anna);
        Manifest m = manifest_at(school);
        m.teachers[0].photos.clear();
        ASSERT_TRUE(write_manifest(school, m));
        anna_photos(5);
        services.site.clear_requests();
        // A null case becomes an empty rights object: the request for rights succeeds but names no
        // cat_photos limit. That differs from a failing request, and the check at the end of the
        // round shows that /api/lr/status is not asked instead.
        service_push.set_rights_quota(7, c.quota.is_null() ? json::object() : c.quota);
        const auto before = service_push.uploaded_files().size();
        auto r = push(7);
        ASSERT_TRUE(r) << r.error();
        const auto files = service_push.uploaded_files();
        std::vector<std::string> names;
        for (std::size_t i = before; i < files.size(); ++i)
            names.push_back(files[i]["filename"]);
        EXPECT_EQ(names, c.names);
        // For the case without a quota this builds the line with 5 of 5, and the check is that
        // even this harmless form stays out of the log.
        const std::string line = fmt::format(
            "квота cat_photos: отправим {} из 5 (остальное в следующий раз)", c.names.size());
        EXPECT_EQ(sent.logged(line), c.logged);
        EXPECT_EQ(requests_to("/api/lr/status"), 0u);
    }
}

TEST_F(PushPhotos, AFailedBatchStopsTheUploadAndTheRestGoesNextTime) {
    anna_photos(6);
    // Calls are numbered from zero. Six photos make two batches, p5 to p2 and then p1 with p0, so
    // it is the second one that gets the 500.
    service_push.script_upload([this](const json& body, std::size_t call) {
        if (call == 1)
            return Reply::json(R"({"error":"упал"})", 500);
        return Reply::json(service_push.answer_upload(body).dump());
    });
    auto r = push();
    ASSERT_TRUE(r) << r.error();
    // A failed batch does not fail the push: the run still returns its summary, with the
    // unanswered batch counted at the end.
    EXPECT_EQ(*r,
              "создано: городов 0, школ 0, учителей 0; фото отправлено 4 (новых 4); пакетов без "
              "ответа сервера 1");
    EXPECT_TRUE(sent.logged("пакет не отправлен: сервер ответил 500: упал"));
    EXPECT_EQ(last_progress(1), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{4, 6}}));
    // Only the four answered photos are written to the manifest and the journal. This is what
    // makes the next push find p1 and p0 as new files; a record written before the answer would
    // hide them for good.
    EXPECT_EQ(anna_rec(manifest_at(school)).photos.size(), 4u);
    EXPECT_EQ(read_catalog_journal(root).photos.size(), 4u);

    service_push.script_upload({});
    r = push();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "создано: городов 0, школ 0, учителей 0; фото отправлено 2 (новых 2)");
    const auto names = sent_names();
    // Four answered, the two of the failed request, then those two again.
    ASSERT_EQ(names.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(names.begin() + 6, names.end()),
              (std::vector<std::string>{"p1.jpg", "p0.jpg"}));
    EXPECT_EQ(anna_rec(manifest_at(school)).photos.size(), 6u);
}

TEST_F(PushPhotos, AnUnreadableReplyRecordsAndDeletesNothing) {
    // big.jpg is the larger copy of the service's photo 77 (old.jpg): sent as its replacement.
    put(anna / "big.jpg", photo_at(3, 48, 64));
    put(anna / "old.jpg", photo_at(3, 24, 32));
    Manifest m = manifest_at(school);
    m.teachers[0].photos.push_back(photo_rec(77, "old.jpg"));
    ASSERT_TRUE(write_manifest(school, m));
    // The journal entry takes the fingerprints of big.jpg but the size 24 × 32. So big.jpg matches
    // photo 77 exactly while being larger, and the test does not depend on how alike two scaled
    // copies hash.
    add_journal_photo("77",
                      journal_photo_like(anna / "big.jpg", (anna / "old.jpg").string(), 24, 32));
    // With big.jpg there are five files to send. It is the largest, so the first batch is big, p3,
    // p2 and p1, and p0 is left for the second.
    anna_photos(4);

    // Three ways to be unreadable: no JSON at all, a result that is not an array, and an object
    // without a result.
    const Reply unreadable[] = {Reply::text("<html>502</html>"), Reply::json(R"({"result":"x"})"),
                                Reply::json(R"({"ok":1})")};
    for (const Reply& bad : unreadable) {
        SCOPED_TRACE(bad.body);
        const auto before = service_push.upload_bodies().size();
        // Each round makes exactly two uploads, so an even call is the first batch of its round
        // and gets the bad reply, and the second is answered properly.
        service_push.script_upload([this, bad](const json& body, std::size_t call) {
            return call % 2 == 0 ? bad : Reply::json(service_push.answer_upload(body).dump());
        });
        auto r = push();
        ASSERT_TRUE(r) << r.error();
        // This stops the test before the next line indexes into the bodies. It also shows that an
        // unreadable reply, unlike a 500, does not stop the upload: the second batch still goes.
        ASSERT_EQ(service_push.upload_bodies().size(), before + 2);
        const json first = service_push.upload_bodies()[before]["files"][0];
        EXPECT_EQ(first["filename"], "big.jpg");
        // A replacement carries the id of the photo it replaces, where a new photo sends null.
        EXPECT_EQ(first["photo_id"], 77);
        EXPECT_TRUE(
            sent.logged("пакет 1: ответ сервера не читается — 4 фото не отмечены отправленными"));
        // The smaller file may be put away only once the service has confirmed the larger one.
        // Doing it on an unreadable reply could leave photo 77 without a confirmed file.
        EXPECT_TRUE(fs::exists(anna / "old.jpg"));
        EXPECT_TRUE(read_catalog_journal(root).deleted.empty());
        EXPECT_EQ(*r,
                  "создано: городов 0, школ 0, учителей 0; фото отправлено 1 (новых 1); пакетов "
                  "без ответа сервера 1");
        // Only the second batch's photo has its record; the next round sends the first again.
        const TeacherRec t = anna_rec(manifest_at(school));
        ASSERT_EQ(t.photos.size(), 2u);
        EXPECT_EQ(t.photos[1].file, "p0.jpg");
        // These steps wind the round back. The file is taken away, the records are cut to the
        // first one, that of old.jpg, and the same picture is put back, so the next round again
        // starts with five files to send in two batches.
        fs::remove(anna / "p0.jpg");
        m = manifest_at(school);
        m.teachers[0].photos.resize(1);
        ASSERT_TRUE(write_manifest(school, m));
        put(anna / "p0.jpg", picture(10, 20, 30));
    }

    // Answered, the replacement takes photo 77's record and the smaller file goes.
    service_push.script_upload({});
    auto r = push();
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(fs::exists(anna / "old.jpg"));
    // The studio's file is set aside, not deleted: no removed file, one line says where.
    EXPECT_TRUE(sent.logged(
        "old.jpg перенесён в " +
        (root / SET_ASIDE_FOLDER / "Тверь" / "Гимназия №5" / "Иванова Анна" / "old.jpg").string() +
        " — заменён файлом большего разрешения, photo_id=77"))
        << ::testing::PrintToString(sent.logs());
    const Journal j = read_catalog_journal(root);
    EXPECT_TRUE(j.deleted.empty());
    EXPECT_EQ(j.photos.at("77").file, (anna / "big.jpg").string());
    const TeacherRec t = anna_rec(manifest_at(school));
    // The record is changed in place: it keeps its position and its id 77, and only the file
    // behind it is another.
    EXPECT_EQ(t.photos[0].photo_id, 77u);
    EXPECT_EQ(t.photos[0].file, "big.jpg");
    // Five files went up, but the replacement adds no photo to the catalog, so only p0 to p3 count
    // as new.
    EXPECT_EQ(*r, "создано: городов 0, школ 0, учителей 0; фото отправлено 5 (новых 4)");
}

TEST_F(PushPhotos, AnswersPairByClientRefAndAServerErrorStopsAfterItsBatch) {
    anna_photos(6);
    service_push.script_upload([this](const json& body, std::size_t) {
        json answer = service_push.answer_upload(body);
        json& result = answer["result"];
        // The batch went out as p5, p4, p3, p2, so after the reversal index 0 is p2, 1 is p3, 2 is
        // p4 and 3 is p5. Pairing by position would hand the ids to the wrong files.
        std::reverse(result.begin(), result.end());
        result[0].erase("photo_id");  // p2.jpg (the last of the batch) gets no id
        result[1]["dup_of_sotr"] = 55;
        // Teacher 9 is Анна herself, so p4 is reported as a copy within her own photos, while 55
        // above is another teacher and leads to a line in the log.
        result[2]["dup_of_sotr"] = 9;
        // The error comes along with usable results. They are applied first and only then does the
        // upload stop, which is why three photos are recorded and yet p1 and p0 never go out.
        answer["error"] = "лимит на сегодня";
        return Reply::json(answer.dump());
    });
    auto r = push();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(service_push.upload_bodies().size(), 1u);
    EXPECT_TRUE(sent.logged("сервер: лимит на сегодня"));
    EXPECT_TRUE(sent.logged("p3.jpg: дубль снимка у учителя 55 — проверьте папку"));
    EXPECT_EQ(*r, "создано: городов 0, школ 0, учителей 0; фото отправлено 3 (новых 3)");
    std::vector<std::string> recorded;
    const TeacherRec t = anna_rec(manifest_at(school));
    for (const PhotoRec& p : t.photos)
        recorded.push_back(p.file);
    // The records follow the order of sending, not that of the reversed reply, and p2 is missing
    // because it got no id.
    EXPECT_EQ(recorded, (std::vector<std::string>{"p5.jpg", "p4.jpg", "p3.jpg"}));
    // Progress counts the four photos of the answered batch, including p2, though the summary
    // counts three as sent.
    EXPECT_EQ(last_progress(1), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{4, 6}}));
}

// A JPEG cut off halfway once went up as a picture grey from there down.
TEST_F(PushPhotos, PhotosThatDoNotDecodeAreLoggedAndSkipped) {
    put(anna / "broken.jpg", "not a picture");
    // The picture is decoded and encoded again so that the bytes to cut are certainly JPEG. Half
    // of them still begin with a valid header, so the file fails only once the decoder runs out of
    // data.
    const std::string bytes = picture(5, 240, 320);
    const auto pixels = photos::decode_image(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(pixels.ok());
    const std::string whole = photos::encode_jpeg(*pixels, 90, photos::Chroma::Full444).value();
    put(anna / "cut.jpg", whole.substr(0, whole.size() / 2));
    anna_photos(1);
    auto r = push();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(sent_names(), std::vector<std::string>{"p0.jpg"});
    EXPECT_EQ(*r, "создано: городов 0, школ 0, учителей 0; фото отправлено 1 (новых 1)");
    for (const std::string prefix :
         {"broken.jpg: не читается как изображение",
          "cut.jpg: не читается как изображение: данные JPEG обрываются"}) {
        bool logged = false;
        // Only the start of the line is compared, since what follows may hold the decoder's own
        // wording.
        for (const std::string& line : sent.logs())
            logged = logged || line.rfind(prefix, 0) == 0;
        EXPECT_TRUE(logged) << prefix << ::testing::PrintToString(sent.logs());
    }
    // The total counts the files to check, including the two that will not decode. Leaving them
    // out would give a total of 1.
    EXPECT_EQ(sent.progress().front(), (std::pair<std::uint64_t, std::uint64_t>{1, 3}));
}

TEST_F(PushPhotos, ATeacherRecordNeverLeadsOutOfItsSchool) {
    // Names that came from the service: a dir that climbs out, a fio with separators.
    Manifest m = manifest_at(school);
    // Counted from the school folder, the first two steps up reach the city and the root, and the
    // third leaves the catalog altogether.
    m.teachers[0].dir = "../../../Чужая папка";
    m.teachers[0].fio = "Иванова/../../Анна";
    ASSERT_TRUE(write_manifest(school, m));
    put(tmp.path() / "Чужая папка" / "x.jpg", picture(1));
    put(root / "Анна" / "y.jpg", picture(2));
    put(school / "Иванова..Анна" / "own.jpg", picture(3));
    auto r = push();
    ASSERT_TRUE(r) << r.error();
    // The comparison is with the complete list, so it fails if x.jpg or y.jpg is sent as well as
    // when own.jpg is not.
    EXPECT_EQ(sent_names(), std::vector<std::string>{"own.jpg"});
}

using Sync = PushFixture;

TEST_F(Sync, PullsThenPushesAndJoinsBothTexts) {
    catalog.set_cities(json::array({standin::cat_city(
        69, "Тверь",
        json::array({standin::cat_org(
            410, "Гимназия №5",
            json::array({standin::cat_teacher(9, "Иванова Анна", json::array())}))}))}));
    // The service does not know this school, so the push has one school to create. Making it also
    // creates the folder Тверь, which is why the pull reports no new city.
    fs::create_directories(city / "Лицей");
    auto r = run([&](const OpSender& s) { return sync_catalog(*client, root, 7, s); });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r,
              "вытянуто: городов +0, школ +1, учителей +1, фото +0 (скачано превью 0); "
              "отправлено: создано: городов 0, школ 1, учителей 0; фото отправлено 0 (новых 0)");
    // Neither half may announce the end by itself, or a listener would take the synchronisation
    // for finished after the pull.
    EXPECT_FALSE(sent.has_done());
    EXPECT_EQ(requests_to("/api/7/getrights"), 3u);
    EXPECT_NE(manifest_at(city / "Лицей").org_id, 0u);
    // Nothing in this test writes 69 to the disk by hand. The id comes from the catalog that was
    // pulled, so the push must read the journal after the pull has written it.
    EXPECT_EQ(manifest_at(city / "Лицей").city_id, 69u);

    // A pull that cannot start never reaches the push.
    services.site.clear_requests();
    // A reply without cities fails before anything is applied, and the zero getrights requests
    // below show that rights are not asked for until the catalog has been read.
    catalog.set_reply(json{{"nothing", 1}});
    r = run([&](const OpSender& s) { return sync_catalog(*client, root, 7, s); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "getcat: нет поля cities");
    EXPECT_EQ(requests_to("/api/cattree_batch"), 0u);
    EXPECT_EQ(requests_to("/api/7/getrights"), 0u);
}

TEST_F(Sync, RefilledPhotosGoWithTheNextPush) {
    known_school();
    api::Album album;
    album.id = 5;
    album.org_name = "Гимназия №5";
    album.org_address = "Тверь";
    album.city_id = 69;
    album.org_id = 410;
    const fs::path order = tmp.path() / "order";
    // Анна is known to the service, the others are not; Сидоров and Кузнецова were given
    // the same picture by mistake.
    const std::string a = picture(20), b = picture(21), same = picture(22);
    put(order / "album" / "jpg" / "1.jpg", a);
    put(order / "album" / "jpg" / "2.jpg", b);
    put(order / "album" / "jpg" / "3.jpg", same);
    const json portraits =
        json::array({standin::portrait("album/jpg/1.jpg", "Иванова Анна.jpg"),
                     standin::portrait("album/jpg/2.jpg", "Петров Пётр.jpg"),
                     standin::portrait("album/jpg/3.jpg", "Сидоров Иван.jpg"),
                     standin::portrait("album/jpg/3.jpg", "Кузнецова Ольга.jpg")});
    services.site.route("GET", "/api/5/copysortfilessotr",
                        Reply::json(json{{"files", portraits}}.dump()));
    auto r = run([&](const OpSender& s) {
        return refill_catalog_from_order(*client, root, album, order, s);
    });
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->rfind("пополнено: 4 фото", 0), 0u) << *r;

    r = push();
    ASSERT_TRUE(r) << r.error();
    // Анна has an id already, so three teachers are created. All four photos go up although two
    // share their bytes: the same picture under two different teachers is not dropped as a
    // duplicate here.
    EXPECT_EQ(*r, "создано: городов 0, школ 0, учителей 3; фото отправлено 4 (новых 4)");
    std::vector<std::string> names;
    for (const json& f : service_push.uploaded_files())
        names.push_back(f["filename"]);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Иванова Анна_1.jpg", "Кузнецова Ольга_1.jpg",
                                               "Петров Пётр_1.jpg", "Сидоров Иван_1.jpg"}));
    const std::map<std::string, std::string> bytes = {
        {"Иванова Анна", a}, {"Петров Пётр", b}, {"Сидоров Иван", same}, {"Кузнецова Ольга", same}};
    const Manifest m = manifest_at(school);
    ASSERT_EQ(m.teachers.size(), 4u);
    for (const TeacherRec& t : m.teachers) {
        SCOPED_TRACE(t.fio);
        ASSERT_TRUE(t.sotr_id);
        ASSERT_EQ(t.photos.size(), 1u);
        EXPECT_EQ(t.photos[0].state, STATE_SYNCED);
        EXPECT_NE(t.photos[0].photo_id, 0u);
        // The bytes are compared on disk after the push, so a mix-up between the teachers during
        // refill or upload would show even where the names are right.
        EXPECT_EQ(get(school / t.dir / t.photos[0].file), bytes.at(t.fio));
    }
    const Journal j = read_catalog_journal(root);
    EXPECT_EQ(j.photos.size(), 4u);
    // A key made from a photo id consists of digits, so none may begin with a letter once the
    // service has answered.
    for (const auto& [key, photo] : j.photos)
        EXPECT_NE(key.front(), 'c') << key;
    EXPECT_TRUE(j.deleted.empty());

    // A second push finds a record for each of the four files, so the number of uploads stays at
    // four and no progress is reported.
    r = push();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(service_push.uploaded_files().size(), 4u);
    EXPECT_TRUE(sent.progress().empty());
}

// A catalog restored from the service, then changed on both sides: the service drops photo
// 8002 and teacher 10 and adds photos 8004 (Анна) and 8006 (Орлова); the studio adds a photo to
// Анна and a teacher to each of the two schools.
class SyncAfterChanges : public PushFixture {
  protected:
    void SetUp() override {
        // The order matters: the restore must see the earlier catalog, and only then is the later
        // one set and the studio's files added. The two checks in between prove that the previews
        // were on disk, so their absence after a pull is its doing.
        catalog.set_cities(cities(json::array({photo(8001, 1), photo(8002, 2)}), true));
        auto r = run([&](const OpSender& s) { return restore_catalog(*client, root, true, s); });
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(fs::exists(anna / "8002.webp"));
        ASSERT_TRUE(fs::exists(school / "Петров Пётр" / "8003.webp"));
        catalog.set_cities(cities(json::array({photo(8001, 1), photo(8004, 4)}), false));
        put(anna / "новое.jpg", picture(40));
        put(school / "Сидоров Иван" / "с.jpg", picture(41));
        put(city / "Лицей" / "Белов Борис" / "б.jpg", picture(42));
    }

    json photo(std::uint64_t id, std::uint32_t seed) {
        const std::string bytes = picture(seed);
        catalog.put_file(fmt::format("Тверь/{}.webp", id), bytes);
        return standin::cat_photo(id, digest::md5_hex(bytes), 24, 32,
                                  fmt::format("/cat/Тверь/{}.webp", id));
    }
    json cities(json anna_photos, bool before) {
        json teachers = json::array({standin::cat_teacher(9, "Иванова Анна", anna_photos)});
        json orlova = json::array({photo(8005, 5)});
        if (!before)
            orlova.push_back(photo(8006, 6));
        if (before)
            teachers.push_back(
                standin::cat_teacher(10, "Петров Пётр", json::array({photo(8003, 3)})));
        return json::array({standin::cat_city(
            69, "Тверь",
            json::array({standin::cat_org(410, "Гимназия №5", teachers),
                         standin::cat_org(
                             411, "Лицей",
                             json::array({standin::cat_teacher(11, "Орлова Ольга", orlova)}))}))});
    }
};

// What the pull of a synchronisation hands its push is what the disk holds after it.
TEST_F(SyncAfterChanges, WhatThePullHandsOverIsWhatTheDiskHolds) {
    auto server = fetch_server_catalog(*client);
    ASSERT_TRUE(server) << server.error();
    SyncHandover handover;
    auto r = run([&](const OpSender& s) {
        return apply_server_catalog(*client, root, std::move(*server), true, s, &handover);
    });
    ASSERT_TRUE(r) << r.error();

    const JournalKeySkip all = [](std::string_view) { return true; };
    ASSERT_TRUE(handover.journal_cities);
    EXPECT_EQ(*handover.journal_cities, read_catalog_journal(root, &all).cities);
    // Лицей's records; Гимназия's were rewritten by the clean-up, so the push reads them.
    ASSERT_EQ(handover.manifests.size(), 1u);
    EXPECT_TRUE(handover.manifests.begin()->first == city / "Лицей");
    EXPECT_TRUE(handover.manifests.begin()->second == manifest_at(city / "Лицей"));
    // Орлова's folder, with the preview fetched for 8006; not Анна's, from which the clean-up
    // removed a preview, nor Петров's, which it removed.
    ASSERT_EQ(handover.teacher_listings.size(), 1u);
    for (const auto& [folder, names] : handover.teacher_listings) {
        SCOPED_TRACE(folder);
        auto listed = plain_folder_entries(folder);
        // The folder is listed afresh and compared by name, kind and position, so a handed-over
        // listing that is out of date or in another order fails.
        ASSERT_TRUE(listed);
        ASSERT_EQ(names.entries.size(), listed->size());
        for (std::size_t i = 0; i < listed->size(); ++i) {
            EXPECT_EQ(names.entries[i].name, file_name_text((*listed)[i].path));
            EXPECT_EQ(names.entries[i].plain_file, (*listed)[i].plain_file);
        }
    }
    const fs::path orlova = city / "Лицей" / "Орлова Ольга";
    ASSERT_TRUE(handover.teacher_listings.contains(orlova.native()));
    // Photo 8006 arrived during this very pull, so finding it shows that the listing includes what
    // the pull itself added.
    EXPECT_TRUE(handover.teacher_listings.at(orlova.native()).find("8006.webp"));
}

// The push of a synchronisation reads the teacher folders and the school records as its pull
// left them, not as they were before it: what the clean-up removed is neither checked nor
// written back, and what the studio added is sent.
TEST_F(SyncAfterChanges, ThePushSeesWhatThePullChanged) {
    auto r = run([&](const OpSender& s) { return sync_catalog(*client, root, std::nullopt, s); });
    ASSERT_TRUE(r) << r.error();

    // The three are the studio's own pictures. The previews that came from the service have
    // records and are not checked again.
    EXPECT_TRUE(sent.logged("Проверяем 3 файла на дубли…"));
    std::vector<std::string> names;
    for (const json& f : service_push.uploaded_files())
        names.push_back(f["filename"]);
    // Sorting compares UTF-8 bytes: б is D0 B1, н is D0 BD and с is D1 81, which gives the order
    // expected below.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"б.jpg", "новое.jpg", "с.jpg"}));
    EXPECT_FALSE(fs::exists(anna / "8002.webp"));
    EXPECT_TRUE(fs::exists(anna / "8004.webp"));
    EXPECT_FALSE(fs::exists(school / "Петров Пётр"));

    // Grouping by name and sorting the files makes the comparison independent of the order of
    // records. A teacher without photos would still get an empty entry, so a record of Петров
    // written back by the push would be noticed.
    const auto files_of = [](const Manifest& m) {
        std::map<std::string, std::vector<std::string>> out;
        for (const TeacherRec& t : m.teachers) {
            auto& files = out[t.fio];
            for (const PhotoRec& p : t.photos)
                files.push_back(p.file);
            std::sort(files.begin(), files.end());
        }
        return out;
    };
    using Files = std::map<std::string, std::vector<std::string>>;
    EXPECT_EQ(files_of(manifest_at(school)),
              (Files{{"Иванова Анна", {"8001.webp", "8004.webp", "новое.jpg"}},
                     {"Сидоров Иван", {"с.jpg"}}}));
    EXPECT_EQ(files_of(manifest_at(city / "Лицей")),
              (Files{{"Орлова Ольга", {"8005.webp", "8006.webp"}}, {"Белов Борис", {"б.jpg"}}}));
}

}  // namespace
}  // namespace kev::ops::catalog::test
