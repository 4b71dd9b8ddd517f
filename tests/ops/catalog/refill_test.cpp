// The refill from an order: which portraits of the service's list are taken, where their
// files come from, how the copies are named and recorded, and that a stored school, a stored
// manifest or an existing file is never replaced.
#include "ops/catalog/refill.h"

#include <chrono>
#include <map>

#include "catalog_fixture.h"
#include "ops/catalog/catalog_names.h"
#include "ops/photos/image_hashes.h"
#include "standin/catalog_archive_standin.h"

namespace kev::ops::catalog::test {
namespace {

using nlohmann::json;
using standin::portrait;
using standin::Reply;

class Refill : public CatalogFixture {
  protected:
    // The id 5 must match the first argument of `set_portraits` and the 5 in the service's route.
    // The title has a colon on purpose: the folder becomes "Школа №5" while the manifest keeps
    // "Школа: №5".
    Refill() : service(services.site) {
        album.id = 5;
        album.org_name = "Школа: №5";
        album.org_address = "Тверь";
        album.city_id = 12;
        album.org_id = 340;
    }
    // The lambda reads `album` when it runs, so a test can change the title or `org_id` between
    // two calls and the next run is for another school.
    CatalogText refill(const fs::path& album_root) {
        return run([&](const OpSender& s) {
            return refill_catalog_from_order(*client, root, album, album_root, s);
        });
    }
    standin::CatalogArchiveStandin service;
    api::Album album;
    // Just a path until a test puts a file below it; a test with an empty list never does, and its
    // refill still succeeds.
    const fs::path order = tmp.path() / "order";
};

TEST_F(Refill, TakesTheOrdersOwnPortraitsIntoANewSchool) {
    const std::string anna = picture(1), petr = picture(2);
    put(order / "album" / "sotr_photos" / "Иванова Анна Петровна.jpg", anna);
    put(order / "album" / "jpg" / "IMG_0001.jpg", picture(9));  // the sotr_photos copy wins
    // This one has no copy in sotr_photos, so the file must be found through the listed path,
    // which the list below spells with backslashes.
    put(order / "album" / "jpg" / "IMG_0002.jpg", petr);
    put(tmp.path() / "secret.jpg", picture(3));
    // The person's name is the second argument without its folder and image extension, so
    // "Учителя/Иванова Анна Петровна.jpg" and "Нет Файла.jpg.jpg" give plain names. The entries
    // for Каталог and Съёмка are left out without a log line or a place in the counts; the last
    // two are tried and reported as missing.
    service.set_portraits(
        5, json::array({
               portrait("album/jpg/IMG_0001.jpg", "Учителя/Иванова Анна Петровна.jpg"),
               portrait("album\\jpg\\IMG_0002.jpg", "Петров Пётр.jpeg"),
               portrait("album/jpg/IMG_0003.jpg", "Каталог.jpg", "teachers/Каталог.jpg"),
               portrait("capturedphotos/Demo/jpg/IMG_0004.jpg", "Съёмка.jpg"),
               portrait("album/jpg/нет.jpg", "Нет Файла.jpg.jpg"),
               portrait("album/jpg/../../secret.jpg", "Чужой.jpg"),
           }));

    // The "album" folder given as the album root stands for its order folder.
    auto r = refill(order / "album");
    ASSERT_TRUE(r) << r.error();
    // Six entries: 2 copied, 2 without a full-size file, and 2 left out that neither number
    // mentions.
    EXPECT_EQ(*r,
              "пополнено: 2 фото (пропущено дублей/отсутствующих: 2); нажмите «Синхронизировать "
              "каталог» для отправки");
    EXPECT_EQ(sent.logs(), (std::vector<std::string>{
                               "Иванова Анна Петровна: +Иванова Анна Петровна_1.jpg",
                               "Петров Пётр: +Петров Пётр_1.jpg",
                               "Нет Файла: полноразмерник не найден — пропущен",
                               "Чужой: полноразмерник не найден — пропущен",
                           }));
    // The total is the length of the whole list, but only the four portraits that are tried move
    // the count, so it ends at 4 of 6.
    EXPECT_EQ(sent.progress(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                                   {0, 6}, {1, 6}, {2, 6}, {3, 6}, {4, 6}}));
    // The summary comes back as the result of the call; the refill itself sends no done message.
    EXPECT_FALSE(sent.has_done());

    const fs::path school = root / "Тверь" / "Школа №5";
    EXPECT_EQ(get(school / "Иванова Анна Петровна" / "Иванова Анна Петровна_1.jpg"), anna);
    EXPECT_EQ(get(school / "Петров Пётр" / "Петров Пётр_1.jpg"), petr);
    const Manifest m = manifest_at(school);
    EXPECT_EQ(m.title, "Школа: №5");
    EXPECT_EQ(m.city_id, 12u);
    EXPECT_EQ(m.org_id, 340u);
    ASSERT_EQ(m.teachers.size(), 2u);
    const TeacherRec& t = m.teachers[0];
    EXPECT_EQ(t.fio, "Иванова Анна Петровна");
    EXPECT_EQ(t.dir, "Иванова Анна Петровна");
    // The refill does not know the service's id for a new teacher: the manifest leaves it empty,
    // and the journal below holds 0 in its place.
    EXPECT_FALSE(t.sotr_id);
    ASSERT_EQ(t.photos.size(), 1u);
    const PhotoRec& p = t.photos[0];
    // Computed from the order's bytes, so the checks below prove that the recorded hashes describe
    // the portrait that was copied, without fixing their values here.
    const auto hashes = photos::image_hashes_of_bytes(anna).value();
    // A zero id together with STATE_NEW marks a copy that the service does not have yet; the
    // summary asks for a sync to send it.
    EXPECT_EQ(p.photo_id, 0u);
    EXPECT_EQ(p.file, "Иванова Анна Петровна_1.jpg");
    EXPECT_EQ(p.md5, digest::md5_hex(anna));
    EXPECT_EQ(p.orig, ORIG_PRESENT);
    EXPECT_EQ(p.state, STATE_NEW);
    EXPECT_EQ(p.ihash, hashes.ihash);
    EXPECT_EQ(p.ph64, hashes.ph64);
    EXPECT_EQ(p.dhash, hashes.dhash);
    EXPECT_EQ(p.w, 24u);
    EXPECT_EQ(p.h, 32u);

    const Journal j = read_catalog_journal(root);
    ASSERT_EQ(j.cities.size(), 1u);
    EXPECT_EQ(j.cities[0].dir, "Тверь");
    EXPECT_EQ(j.cities[0].city_id, 12u);
    EXPECT_EQ(j.cities[0].title, "Тверь");
    // The journal's key is "c" followed by the manifest record's `client_ref`, which ties the two
    // records together; `at` throws if the key is absent.
    const JournalPhoto& jp = j.photos.at("c" + p.client_ref);
    EXPECT_EQ(jp.md5, p.md5);
    EXPECT_EQ(jp.ihash, p.ihash);
    EXPECT_EQ(jp.org_id, 340u);
    EXPECT_EQ(jp.sotr_id, 0u);
    // The journal holds the full path, while the manifest holds only the name inside the teacher's
    // folder.
    EXPECT_EQ(jp.file, (school / "Иванова Анна Петровна" / p.file).string());

    // A second run finds every photo recorded and copies nothing.
    r = refill(order);
    ASSERT_TRUE(r) << r.error();
    // The 4 are the two photos already recorded plus the same two missing files. This run was
    // given the order folder itself, so both forms of the root lead to the same portraits.
    EXPECT_EQ(*r,
              "пополнено: 0 фото (пропущено дублей/отсутствующих: 4); нажмите «Синхронизировать "
              "каталог» для отправки");
    EXPECT_TRUE(sent.logged("Иванова Анна Петровна: это фото уже в каталоге — пропущено"));
    EXPECT_FALSE(fs::exists(school / "Петров Пётр" / "Петров Пётр_2.jpg"));
    EXPECT_EQ(read_catalog_journal(root).photos.size(), 2u);
}

// The same file is listed twice so that one run gives both the "added" line and the "already
// there" line; the third entry covers the "missing" line. The NUL is appended as a character
// because a plain literal would end at it.
TEST_F(Refill, ControlCharactersOfServiceNamesAreEscapedInLogLines) {
    put(order / "album" / "jpg" / "IMG_0001.jpg", picture(1));
    service.set_portraits(
        5, json::array({portrait("album/jpg/IMG_0001.jpg", "Анна\x1b[2J\a.jpg"),
                        portrait("album/jpg/IMG_0001.jpg", "Анна\x1b[2J\a.jpg"),
                        portrait("album/jpg/нет.jpg", std::string("Нет") + '\0' + ".jpg")}));
    auto r = refill(order);
    ASSERT_TRUE(r) << r.error();
    // The doubled backslashes stand for visible text: the log must hold the four characters \x1b,
    // not the control byte.
    EXPECT_EQ(sent.logs(), (std::vector<std::string>{
                               "Анна\\x1b[2J\\x07: +Анна\\x1b[2J\\x07_1.jpg",
                               "Анна\\x1b[2J\\x07: это фото уже в каталоге — пропущено",
                               "Нет\\x00: полноразмерник не найден — пропущен",
                           }));
}

TEST_F(Refill, KnownSchoolAndTeacherGetTheNextNumber) {
    // The school is found by its id in a folder of another name; a folder named after its
    // title belongs to another school and must stay as it is.
    const fs::path school = root / "Тверь" / "Школа_12_340";
    const fs::path other = root / "Тверь" / "Школа №5";
    Manifest mine{1, "ref-s", 12, 340, "Школа: №5", {}};
    // The stored name differs from the portrait's in case and spacing, and its folder is not named
    // after it. The match must ignore the former, and the copy must go to the stored folder under
    // the stored spelling.
    TeacherRec known{"ref-t", 77u, "ИВАНОВА  анна петровна", "Иванова", {}};
    known.photos.push_back(photo_rec(1, "x.jpg"));
    // This value cannot equal the digest of `picture(4)`, so the portrait is not taken for the
    // photo already recorded.
    known.photos.back().md5 = "m1";
    mine.teachers.push_back(known);
    put(school / MANIFEST_FILE, encode_manifest(mine));
    put(other / MANIFEST_FILE, encode_manifest(Manifest{1, "ref-o", 12, 341, "Школа: №5", {}}));
    const std::string other_bytes = get(other / MANIFEST_FILE);
    // The next number is one above the highest found: 1 and 7 count, "x" is no number, and "+9"
    // reads as 9, so the copy gets 10. Filling the first gap would give 2.
    for (const char* f : {"ИВАНОВА  анна петровна_1.jpg", "ИВАНОВА  анна петровна_7.jpg",
                          "ИВАНОВА  анна петровна_x.jpg", "ИВАНОВА  анна петровна_+9.jpg"})
        put(school / "Иванова" / f, "old");
    put(order / "album" / "jpg" / "1.jpg", picture(4));
    service.set_portraits(5,
                          json::array({portrait("album/jpg/1.jpg", "Иванова Анна Петровна.jpg")}));

    auto r = refill(order);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(sent.logged("Иванова Анна Петровна: +ИВАНОВА  анна петровна_10.jpg"));
    EXPECT_EQ(get(school / "Иванова" / "ИВАНОВА  анна петровна_10.jpg"), picture(4));
    EXPECT_EQ(get(school / "Иванова" / "ИВАНОВА  анна петровна_7.jpg"), "old");
    const Manifest m = manifest_at(school);
    ASSERT_EQ(m.teachers.size(), 1u);
    ASSERT_EQ(m.teachers[0].photos.size(), 2u);
    // This test writes no journal beforehand, so the first entry is the new copy; it carries the
    // known teacher's id from the manifest.
    EXPECT_EQ(read_catalog_journal(root).photos.begin()->second.sotr_id, 77u);
    EXPECT_EQ(get(other / MANIFEST_FILE), other_bytes);
    EXPECT_FALSE(fs::exists(other / "Иванова Анна Петровна"));
}

TEST_F(Refill, ANewSchoolNeverReplacesAStoredManifest) {
    album.org_id = 0;
    service.set_portraits(5, json::array());
    const fs::path school = root / "Тверь" / "Школа №5";
    // An empty list still makes the school; a second run keeps the same manifest.
    auto r = refill(order);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r,
              "пополнено: 0 фото (пропущено дублей/отсутствующих: 0); нажмите «Синхронизировать "
              "каталог» для отправки");
    // With nothing to do the total is still 1, not 0.
    EXPECT_EQ(sent.progress(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1}}));
    const Manifest first = manifest_at(school);
    EXPECT_EQ(first.org_id, 0u);
    ASSERT_TRUE(refill(order));
    // An equal `local_ref` shows that the second run found the school again even with no school
    // id, instead of writing a new manifest.
    EXPECT_EQ(manifest_at(school).local_ref, first.local_ref);
    EXPECT_EQ(read_catalog_journal(root).cities.size(), 1u);

    // Another school's manifest, or a broken one, under that name sends the new school on.
    album.org_id = 341;
    // The broken manifest cannot say whose school it is, so it must keep its bytes and the new
    // school takes " (2)".
    put(school / MANIFEST_FILE, "{broken");
    ASSERT_TRUE(refill(order));
    EXPECT_EQ(get(school / MANIFEST_FILE), "{broken");
    EXPECT_EQ(manifest_at(root / "Тверь" / "Школа №5 (2)").org_id, 341u);

    // A title cut at the name limit still leaves room for the number.
    std::string long_title;
    // Each "Ж" is two bytes in UTF-8, so the title is 280 bytes, over the 255 checked below.
    for (int i = 0; i < 140; ++i)
        long_title += "Ж";
    album.org_name = long_title;
    album.org_id = 342;
    const std::string cut = disk_folder_name(long_title);
    // Without a real cut the rest of the test would prove nothing about room for the number.
    ASSERT_LT(cut.size(), long_title.size());
    put(root / "Тверь" / cut / MANIFEST_FILE, "{broken");
    auto long_run = refill(order);
    ASSERT_TRUE(long_run) << long_run.error();
    const std::string second = folder_name_with_suffix(long_title, " (2)");
    EXPECT_LE(second.size(), 255u);
    EXPECT_EQ(second.substr(second.size() - 4), " (2)");
    EXPECT_EQ(manifest_at(root / "Тверь" / second).org_id, 342u);
}

TEST_F(Refill, APortraitThatCannotBeCopiedCostsOnlyItself) {
    // "catalog.json" names the school's own manifest, and a plain file stands where Петров's
    // folder would go.
    const fs::path school = root / "Тверь" / "Школа №5";
    const std::string anna = picture(1), petr = picture(2), olga = picture(3), cat = picture(4);
    put(order / "album" / "jpg" / "1.jpg", anna);
    put(order / "album" / "jpg" / "2.jpg", petr);
    put(order / "album" / "jpg" / "3.jpg", olga);
    put(order / "album" / "jpg" / "4.jpg", cat);
    put(school / "Петров Пётр", "not a folder");
    const std::map<std::string, std::string> bytes = {
        {"Иванова Анна", anna}, {"catalog.json", cat}, {"Смирнова Ольга", olga}};
    // The two troublesome names stand between the two good ones, so finding Смирнова's copy proves
    // that the run went on after them.
    service.set_portraits(5, json::array({portrait("album/jpg/1.jpg", "Иванова Анна.jpg"),
                                          portrait("album/jpg/4.jpg", "catalog.json"),
                                          portrait("album/jpg/2.jpg", "Петров Пётр.jpg"),
                                          portrait("album/jpg/3.jpg", "Смирнова Ольга.jpg")}));
    // The second round meets the records of the first: the good portraits must not be copied
    // again, and Петров must fail the same way.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto r = refill(order);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(sent.logged("Петров Пётр: не скопирован — часть пути не является папкой"))
            << ::testing::PrintToString(sent.logs());
        EXPECT_EQ(get(school / "Петров Пётр"), "not a folder");
        const Manifest m = manifest_at(school);
        EXPECT_EQ(m.org_id, 340u);
        std::map<std::string, std::vector<std::string>> files;
        for (const TeacherRec& t : m.teachers) {
            for (const PhotoRec& p : t.photos) {
                files[t.fio].push_back(p.file);
                // Whatever the manifest lists must exist with that person's own bytes; `at` throws
                // for a recorded name outside the table, such as Петров.
                EXPECT_EQ(get(school / t.dir / p.file), bytes.at(t.fio));
            }
        }
        EXPECT_EQ(files["Иванова Анна"], std::vector<std::string>{"Иванова Анна_1.jpg"});
        EXPECT_EQ(files["Смирнова Ольга"], std::vector<std::string>{"Смирнова Ольга_1.jpg"});
        EXPECT_FALSE(files.contains("Петров Пётр"));
        // Either outcome is accepted for this name, no record or one. What matters is that the
        // manifest still reads and the portrait is not recorded twice.
        EXPECT_LE(files["catalog.json"].size(), 1u);
        // The second round copies nothing again.
        EXPECT_FALSE(fs::exists(school / "Иванова Анна" / "Иванова Анна_2.jpg"));
        EXPECT_FALSE(fs::exists(school / "Смирнова Ольга" / "Смирнова Ольга_2.jpg"));
    }
    EXPECT_TRUE(sent.logged("Иванова Анна: это фото уже в каталоге — пропущено"));
}

// The file counts as added because it gets its records now, although no bytes are copied. The
// other picture in the folder has different bytes and must stay unrecorded.
TEST_F(Refill, ACopyAnEarlierRunLeftUnrecordedIsTakenNotCopiedAgain) {
    // An earlier run copied the portrait and stopped before its records were written.
    const fs::path school = root / "Тверь" / "Школа №5";
    const std::string anna = picture(1);
    put(order / "album" / "jpg" / "1.jpg", anna);
    put(school / "Иванова Анна" / "Иванова Анна_1.jpg", anna);
    put(school / "Иванова Анна" / "другое.jpg", picture(2));
    service.set_portraits(5, json::array({portrait("album/jpg/1.jpg", "Иванова Анна.jpg")}));
    auto r = refill(order);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r,
              "пополнено: 1 фото (пропущено дублей/отсутствующих: 0); нажмите «Синхронизировать "
              "каталог» для отправки");
    EXPECT_TRUE(sent.logged("Иванова Анна: +Иванова Анна_1.jpg (копия прежнего запуска)"));
    EXPECT_FALSE(fs::exists(school / "Иванова Анна" / "Иванова Анна_2.jpg"));
    const Manifest m = manifest_at(school);
    ASSERT_EQ(m.teachers.size(), 1u);
    ASSERT_EQ(m.teachers[0].photos.size(), 1u);
    EXPECT_EQ(m.teachers[0].photos[0].file, "Иванова Анна_1.jpg");
    EXPECT_EQ(m.teachers[0].photos[0].state, STATE_NEW);
    EXPECT_EQ(read_catalog_journal(root).photos.size(), 1u);
}

TEST_F(Refill, ATemporaryFileAKilledRunLeftIsNeverTakenForACopy) {
    // A killed run left the portrait under its temporary name (an hour old) and a link of that
    // form; each refill passes over both and the stale file goes.
    const fs::path school = root / "Тверь" / "Школа №5";
    const fs::path folder = school / "Иванова Анна";
    const std::string anna = picture(1);
    put(order / "album" / "jpg" / "1.jpg", anna);
    const fs::path left = folder / ".kev-7cede334a9318f11.tmp";
    put(left, anna);
    // Set after the file is put, since writing it gives it the current time.
    fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::hours(1));
    fs::create_symlink(order / "album" / "jpg" / "1.jpg", folder / ".kev-00000000000000aa.tmp");
    service.set_portraits(5, json::array({portrait("album/jpg/1.jpg", "Иванова Анна.jpg")}));
    // One expected line per run: the first copies the portrait, the second finds it recorded.
    // Comparing the whole log also shows that the leftovers are passed over without a line.
    for (const char* line : {"Иванова Анна: +Иванова Анна_1.jpg",
                             "Иванова Анна: это фото уже в каталоге — пропущено"}) {
        SCOPED_TRACE(line);
        auto r = refill(order);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(sent.logs(), std::vector<std::string>{line});
        EXPECT_FALSE(fs::exists(left));
        // `is_symlink` looks at the link itself. The link leads to the very portrait being
        // refilled, so a comparison of contents through it would find a match.
        EXPECT_TRUE(fs::is_symlink(folder / ".kev-00000000000000aa.tmp"));
        const Manifest m = manifest_at(school);
        ASSERT_EQ(m.teachers.size(), 1u);
        ASSERT_EQ(m.teachers[0].photos.size(), 1u);
        EXPECT_EQ(m.teachers[0].photos[0].file, "Иванова Анна_1.jpg");
        EXPECT_EQ(get(folder / "Иванова Анна_1.jpg"), anna);
    }
}

TEST_F(Refill, ARetouchedPortraitOfAPhotoTheTeacherHasIsNotCopiedAgain) {
    // The order's portrait is retouched between the refills: the same picture, other bytes.
    const fs::path folder = root / "Тверь" / "Школа №5" / "Иванова Анна";
    const std::string first = photo_at(7, 240, 320);
    service.set_portraits(5, json::array({portrait("album/jpg/1.jpg", "Иванова Анна.jpg")}));
    // The same picture larger and then smaller, all at 3:4, so the bytes differ each time and only
    // a comparison by look can tell that the teacher has it.
    const std::string rounds[] = {first, photo_at(7, 300, 400), photo_at(7, 180, 240)};
    for (const std::string& bytes : rounds) {
        SCOPED_TRACE(bytes.size());
        put(order / "album" / "jpg" / "1.jpg", bytes);
        auto r = refill(order);
        ASSERT_TRUE(r) << r.error();
        // The first copy stays even when the order's portrait has become larger: a refill adds
        // photos and does not update them.
        EXPECT_EQ(get(folder / "Иванова Анна_1.jpg"), first);
        EXPECT_FALSE(fs::exists(folder / "Иванова Анна_2.jpg"));
        EXPECT_EQ(manifest_at(folder.parent_path()).teachers.at(0).photos.size(), 1u);
        EXPECT_EQ(read_catalog_journal(root).photos.size(), 1u);
        // Comparing addresses finds the first round, which works only while the loop variable is a
        // reference into `rounds`.
        if (&bytes != &rounds[0]) {
            EXPECT_EQ(sent.logs(), std::vector<std::string>{
                                       "Иванова Анна: это фото уже в каталоге — пропущено"});
        }
    }
}

// Two kinds of failure: a reply with an error status, whose own text is appended to the message,
// and no connection at all once the site is stopped.
TEST_F(Refill, ServiceFailuresEndWithTheirText) {
    services.site.route("GET", "/api/5/copysortfilessotr", Reply::json(R"({"error":"нет"})", 403));
    auto r = refill(order);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "copysortfilessotr: сервер ответил 403: нет");
    services.site.stop();
    r = refill(order);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "copysortfilessotr: нет связи с сервером");
    // Neither failed run may leave the city's folder behind, so nothing is made there before the
    // list has arrived.
    EXPECT_FALSE(fs::exists(root / "Тверь"));
}

}  // namespace
}  // namespace kev::ops::catalog::test
