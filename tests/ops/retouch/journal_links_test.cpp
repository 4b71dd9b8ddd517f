// A link planted in the place of a journal or state file of the retouch never receives a line
// nor gives one: the file it points at stays as it was, and the step still does its work.
#include "retouch_fixture.h"

#include "ops/files/placement_record.h"
#include "ops/retouch/ai_download.h"
#include "ops/retouch/pending_store.h"
#include "ops/retouch/result_journal.h"

namespace kev::ops::retouch::test {
namespace {

using standin::Reply;
using standin::RetouchService;
namespace fs = std::filesystem;

// Puts a symbolic link to a bystander file at five paths in turn where the retouch keeps its notes
// and stores, then runs the flow that uses the path: the download of processed photos or a whole
// retouch run. Each case checks that the photo still arrives, that the bystander keeps its bytes
// and that no link is left. The cases share one fixture, so each clears away what it wrote before
// the next begins.
TEST_F(RetouchTest, NoJournalOrStoreIsWrittenOrReadThroughAPlantedLink) {
    struct Case {
        std::string what;
        std::function<fs::path(RetouchTest&)> place;
        bool ai_download;  // else a retouch run
    };
    const std::vector<Case> cases = {
        {"the order's notes of processed photos",
         [](RetouchTest& t) { return t.order_.folder / "album" / files::AI_PLACED_NAME; }, true},
        {"the notes of placed results",
         [](RetouchTest& t) {
             return t.order_store().parent_path() / files::RETOUCH_PLACED_RECORD_NAME;
         },
         false},
        {"the pending store's temporary file",
         [](RetouchTest& t) { return t.order_store().parent_path() / "retouch_pending.json.tmp"; },
         false},
        {"the order's pending store", [](RetouchTest& t) { return t.order_store(); }, false},
        {"the single store of earlier versions",
         [](RetouchTest& t) { return t.base_ / PENDING_STORE_NAME; }, false},
    };
    // Shaped like a pending store with an item for album 77, so a reader that followed the link
    // would find an entry it could take for its own.
    const std::string kept = "{\"items\": {\"x\": {\"album_id\": 77, \"name\": \"v.jpg\"}}}\n";
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(order_.folder);
        const auto original = add_frame("a.jpg");
        const fs::path victim = base_dir_.path() / "victim.txt";
        write(victim, kept);
        const fs::path place = k.place(*this);
        // The link cannot be made unless its folder exists, and the order folder has just been
        // removed.
        fs::create_directories(place.parent_path());
        fs::create_symlink(victim, place);
        Collected c;
        if (k.ai_download) {
            const std::string photo = standin::tiny_jpeg_with_comment("processed");
            svc_.primary.route("GET", "/api/77/jpg/ready",
                               Reply::json(R"([{"filename":"p.jpg","original_name":"a.jpg"}])"));
            // The photo is served as p.jpg but must land as a.jpg, the original_name in the
            // listing.
            svc_.primary.route("GET", "/ai/out/p.jpg", Reply::text(photo, 200, "image/jpeg"));
            auto ch = make_op_channel();
            download_ai_results(*client_, order_, ch.sender);
            c = collect(ch);
            EXPECT_EQ(read(jpg() / "a.jpg"), photo);
        } else {
            c = run();
            EXPECT_EQ(read(jpg() / "a.jpg"), RetouchService::result_of(original))
                << c.done_err.value_or("");
        }
        EXPECT_EQ(read(victim), kept);
        // Holds both when a regular file has replaced the link and when nothing stands there.
        EXPECT_FALSE(fs::is_symlink(place));
        fs::remove_all(base_ / PENDING_STORE_NAME);
        clear_store();
        // Set-aside stores carry varying endings, so they are found by prefix.
        for (const auto& e : fs::directory_iterator(base_)) {
            if (e.path().filename().string().starts_with("retouch_pending.json.bad")) {
                fs::remove(e.path());
            }
        }
        reset_service();
    }
}

}  // namespace
}  // namespace kev::ops::retouch::test
