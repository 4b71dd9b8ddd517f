// The push's duplicate rule for a new file that shows a photo of its own teacher: it leaves the
// folder only beside a real file of that photo, at least as large, that still shows it (deleted
// when it holds that file's very bytes, else set aside); beside the service's preview, a smaller
// copy or an edited file it is kept, and sent as the better copy where the service's own is no
// larger.
#include <fmt/format.h>

#include "ops/catalog/catalog_names.h"
#include "ops/catalog/push.h"
#include "ops/catalog/restore.h"
#include "push_fixture.h"

namespace kev::ops::catalog::test {
namespace {

using nlohmann::json;

class PushDuplicates : public PushFixture {
  protected:
    void SetUp() override { known_school(); }
};

using SyncDuplicates = PushFixture;

TEST_F(PushDuplicates, ADuplicateGoesOnlyBesideARealCopyAtLeastAsLargeThatStillShowsIt) {
    // copy.jpg (48 × 64) is new; the journal's photo 41 has its very fingerprints, the size the
    // service gave (listed) and a file of its own (the winner, of the size its bytes say, which
    // shows the same picture unless it was edited since).
    const fs::path outside = tmp.path() / "outside" / "keep.jpg";
    enum Outcome { Deleted, Kept, Replaces, ReplacesKeepingIt, Flagged, Sent };
    struct Case {
        const char* name;
        std::string winner;  // in Анна's folder, with photo 41's record
        bool edited;         // the winner now shows another picture
        std::uint32_t keep_w, keep_h;
        std::string journal_file;  // empty: the winner's own path
        std::uint64_t listed_w, listed_h;
        std::string orig;  // of photo 41's record
        std::uint64_t sotr_id;
        Outcome outcome;
        std::string log;
    };
    const auto at = [&](const char* name) { return (anna / name).string(); };
    const std::string not_there =
        "copy.jpg: такой же снимок уже есть на сервере (photo_id=41), но его файла нет в каталоге "
        "— файл оставлен и не отправлен";
    const std::string changed =
        "copy.jpg: такой же снимок уже есть на сервере (photo_id=41), но его копия в каталоге "
        "изменилась после отправки — файл оставлен и не отправлен";
    const std::string deleted = "удален дубль copy.jpg (48×64), победитель photo_id=41";
    const std::string larger_done =
        "удален keep.jpg — заменён файлом большего разрешения, photo_id=41";
    const std::string preview_done = "удален 41.webp — превью заменено оригиналом, photo_id=41";
    const std::string only_smaller =
        "copy.jpg: такой же снимок уже есть на сервере (photo_id=41, 192×256), а в каталоге лишь "
        "его копия меньшего размера — файл оставлен и не отправлен";
    const Case cases[] = {
        {"full-size winner in the catalog", "keep.jpg", false, 48, 64, "", 48, 64, "present", 9,
         Deleted, deleted},
        {"larger winner in the catalog", "keep.jpg", false, 96, 128, "", 96, 128, "present", 9,
         Deleted, deleted},
        {"larger winner, service says smaller", "keep.jpg", false, 96, 128, "", 24, 32, "present",
         9, Deleted, deleted},
        {"winner only a smaller copy", "keep.jpg", false, 24, 32, "", 48, 64, "present", 9,
         Replaces, larger_done},
        {"smaller copy, service's smaller too", "keep.jpg", false, 24, 32, "", 24, 32, "present", 9,
         Replaces, larger_done},
        {"smaller copy, service's larger", "keep.jpg", false, 24, 32, "", 192, 256, "present", 9,
         Kept, only_smaller},
        // The restore's preview is never the winner, whatever its size.
        {"the restore's preview, as large", "41.webp", false, 48, 64, "", 48, 64, "missing", 9,
         Replaces, preview_done},
        {"the restore's preview, larger", "41.webp", false, 96, 128, "", 48, 64, "present", 9,
         Replaces, preview_done},
        {"the restore's preview, service's larger", "41.webp", false, 96, 128, "", 192, 256,
         "present", 9, Kept, only_smaller},
        {"a record that holds only a preview", "keep.webp", false, 96, 128, "", 96, 128,
         "preview_only", 9, Replaces, "удален keep.webp — превью заменено оригиналом, photo_id=41"},
        // A winner edited in place since the journal took its fingerprints is no winner.
        {"edited winner", "keep.jpg", true, 48, 64, "", 48, 64, "present", 9, Kept, changed},
        {"edited larger winner", "keep.jpg", true, 96, 128, "", 96, 128, "present", 9, Kept,
         changed},
        {"edited winner, service's smaller", "keep.jpg", true, 48, 64, "", 24, 32, "present", 9,
         ReplacesKeepingIt, ""},
        {"winner on the server only", "keep.jpg", false, 48, 64, "-", 48, 64, "present", 9, Kept,
         not_there},
        {"winner's file gone", "keep.jpg", false, 48, 64, at("gone.jpg"), 48, 64, "present", 9,
         Kept, not_there},
        {"winner outside the catalog", "keep.jpg", false, 48, 64, outside.string(), 48, 64,
         "present", 9, Kept, not_there},
        {"the file's own entry", "keep.jpg", false, 48, 64, at("copy.jpg"), 48, 64, "present", 9,
         Sent, ""},
        {"another teacher's photo", "keep.jpg", false, 48, 64, "", 48, 64, "present", 10, Flagged,
         "copy.jpg: такой же снимок уже есть у другого учителя (photo_id=41) — проверьте папку"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        known_school();
        const std::string copy_bytes = photo_at(1, 48, 64);
        const std::string keep_bytes = photo_at(c.edited ? 2 : 1, c.keep_w, c.keep_h);
        const fs::path winner = anna / c.winner;
        put(anna / "copy.jpg", copy_bytes);
        put(winner, keep_bytes);
        put(outside, keep_bytes);
        Manifest m = manifest_at(school);
        PhotoRec rec = photo_rec(41, c.winner);
        rec.orig = c.orig;
        m.teachers[0].photos.push_back(rec);
        ASSERT_TRUE(write_manifest(school, m));
        const std::string journal_file = c.journal_file.empty()  ? winner.string()
                                         : c.journal_file == "-" ? std::string()
                                                                 : c.journal_file;
        add_journal_photo("41", journal_photo_like(anna / "copy.jpg", journal_file, c.listed_w,
                                                   c.listed_h, c.sotr_id));
        const auto before = service_push.uploaded_files().size();

        auto r = push();
        ASSERT_TRUE(r) << r.error();
        // Where a file taken out of Анна's folder is set aside.
        const auto aside = [&](const std::string& name) {
            return root / SET_ASIDE_FOLDER / "Тверь" / "Гимназия №5" / "Иванова Анна" / name;
        };
        // A file set aside instead of deleted says where it went, in one line.
        const bool moved = (c.outcome == Deleted && keep_bytes != copy_bytes) ||
                           (c.outcome == Replaces && c.winner != "41.webp");
        std::string log = c.log;
        if (moved && c.outcome == Deleted) {
            log = "дубль copy.jpg (48×64) перенесён в " + aside("copy.jpg").string() +
                  ", победитель photo_id=41";
        } else if (moved) {
            const std::string head = "удален " + c.winner + " — ";
            ASSERT_EQ(log.rfind(head, 0), 0u);
            log = c.winner + " перенесён в " + aside(c.winner).string() + " — " +
                  log.substr(head.size());
        }
        if (!log.empty()) {
            EXPECT_TRUE(sent.logged(log)) << ::testing::PrintToString(sent.logs());
        }
        if (moved) {
            EXPECT_FALSE(sent.logged(c.log));
        }
        const bool sent_it =
            c.outcome == Replaces || c.outcome == ReplacesKeepingIt || c.outcome == Sent;
        const auto files = service_push.uploaded_files();
        ASSERT_EQ(files.size(), before + (sent_it ? 1 : 0));
        const Journal j = read_catalog_journal(root);
        const TeacherRec t = anna_rec(manifest_at(school));
        // The original picture is never lost: the new file stays unless a real copy of it at
        // least as large does, byte for byte.
        if (c.outcome == Deleted) {
            EXPECT_EQ(get(winner), keep_bytes);
            EXPECT_GE(c.keep_w * c.keep_h, 48u * 64);
        } else {
            EXPECT_EQ(get(anna / "copy.jpg"), copy_bytes);
        }
        EXPECT_EQ(get(outside), keep_bytes);
        switch (c.outcome) {
            case Deleted:
                // Only the winner's very bytes are deleted; a picture merely alike is set aside.
                EXPECT_FALSE(fs::exists(anna / "copy.jpg"));
                if (moved) {
                    EXPECT_EQ(get(aside("copy.jpg")), copy_bytes);
                    EXPECT_TRUE(j.deleted.empty());
                    break;
                }
                EXPECT_FALSE(fs::exists(aside("copy.jpg")));
                ASSERT_EQ(j.deleted.size(), 1u);
                EXPECT_EQ(j.deleted[0].file, (anna / "copy.jpg").string());
                EXPECT_EQ(j.deleted[0].dims, "48×64");
                EXPECT_EQ(j.deleted[0].note,
                          fmt::format("дубль photo_id=41, победитель {}×{}", c.keep_w, c.keep_h));
                break;
            case Replaces:
            case ReplacesKeepingIt:
                // Sent as the better copy of photo 41; a smaller copy or a preview goes once it
                // is taken, an edited file never.
                EXPECT_EQ(files.back()["filename"], "copy.jpg");
                EXPECT_EQ(files.back()["photo_id"], 41);
                if (c.outcome == Replaces) {
                    EXPECT_FALSE(fs::exists(winner));
                    // The restore's own preview goes; the studio's files are set aside.
                    if (moved) {
                        EXPECT_EQ(get(aside(c.winner)), keep_bytes);
                        EXPECT_TRUE(j.deleted.empty());
                    } else {
                        EXPECT_FALSE(fs::exists(aside(c.winner)));
                        ASSERT_EQ(j.deleted.size(), 1u);
                        EXPECT_EQ(j.deleted[0].file, winner.string());
                    }
                } else {
                    EXPECT_EQ(get(winner), keep_bytes);
                    EXPECT_TRUE(j.deleted.empty());
                }
                ASSERT_EQ(t.photos.size(), 1u);
                EXPECT_EQ(t.photos[0].photo_id, 41u);
                EXPECT_EQ(t.photos[0].file, "copy.jpg");
                EXPECT_EQ(j.photos.at("41").file, (anna / "copy.jpg").string());
                break;
            case Kept:
            case Sent:
                EXPECT_EQ(get(winner), keep_bytes);
                EXPECT_TRUE(j.deleted.empty());
                break;
            case Flagged:
                ASSERT_EQ(t.photos.size(), 2u);
                EXPECT_EQ(t.photos[1].state, "duplicate_of:41");
                EXPECT_EQ(t.photos[1].photo_id, 0u);
                EXPECT_EQ(t.photos[1].client_ref, "");
                // Flagged, it is known from then on.
                r = push();
                ASSERT_TRUE(r) << r.error();
                EXPECT_TRUE(sent.progress().empty());
                break;
        }
    }
}

TEST_F(SyncDuplicates, AnOriginalBesideItsPreviewIsKeptAndSentInItsPlace) {
    // The restore brought the service's preview of photo 8001 (the upload's preview is fitted
    // to 1000 × 1000, so it can be as large as the original or larger); the studio then puts the
    // full-size original (the service's md5) into the teacher's folder.
    const std::string original = photo_at(7, 64, 48);
    struct Case {
        std::uint32_t preview_w, preview_h;
        bool orig;  // what the service says of its original
        const char* deleted_line;
    };
    const Case cases[] = {
        {32, 24, true, "удален 8001.webp — заменён файлом большего разрешения, photo_id=8001"},
        {64, 48, false, "удален 8001.webp — превью заменено оригиналом, photo_id=8001"},
        {96, 72, false, "удален 8001.webp — превью заменено оригиналом, photo_id=8001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preview_w);
        fs::remove_all(root);
        fs::create_directories(root);
        const auto before = service_push.uploaded_files().size();
        catalog.put_file("Тверь/8001.webp", photo_at(7, c.preview_w, c.preview_h));
        const json photo = standin::cat_photo(8001, digest::md5_hex(original), 64, 48,
                                              "/cat/Тверь/8001.webp", c.orig);
        catalog.set_cities(json::array({standin::cat_city(
            69, "Тверь",
            json::array({standin::cat_org(
                410, "Гимназия №5",
                json::array({standin::cat_teacher(9, "Иванова Анна", json::array({photo}))}))}))}));
        auto r = run([&](const OpSender& s) { return restore_catalog(*client, root, true, s); });
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(fs::exists(anna / "8001.webp"));
        put(anna / "оригинал.jpg", original);

        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            r = run(
                [&](const OpSender& s) { return sync_catalog(*client, root, std::nullopt, s); });
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(get(anna / "оригинал.jpg"), original);
            const auto files = service_push.uploaded_files();
            ASSERT_EQ(files.size(), before + 1);  // the second round has nothing left to send
            EXPECT_EQ(files.back()["filename"], "оригинал.jpg");
            EXPECT_EQ(files.back()["photo_id"], 8001);
            if (round == 0) {
                EXPECT_TRUE(sent.logged(c.deleted_line)) << ::testing::PrintToString(sent.logs());
            }
            EXPECT_FALSE(fs::exists(anna / "8001.webp"));
            const TeacherRec t = anna_rec(manifest_at(school));
            ASSERT_EQ(t.photos.size(), 1u);
            EXPECT_EQ(t.photos[0].photo_id, 8001u);
            EXPECT_EQ(t.photos[0].file, "оригинал.jpg");
            EXPECT_TRUE(read_catalog_journal(root).deleted.size() == 1u);
        }
    }

    // With nothing left to send, the push leaves the journal as it found it (here in a layout of
    // its own, which any write would have made pretty again).
    const std::string journal = json::parse(get(root / JOURNAL_FILE)).dump();
    put(root / JOURNAL_FILE, journal);
    const std::string manifest = get(school / MANIFEST_FILE);
    auto r = run(
        [&](const OpSender& s) { return push_catalog_changes(*client, root, std::nullopt, s); });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(get(root / JOURNAL_FILE), journal);
    EXPECT_EQ(get(school / MANIFEST_FILE), manifest);
}

}  // namespace
}  // namespace kev::ops::catalog::test
