// Which frame of album/jpg is which, as the order's records tell it, and the retouch's choice
// of frames following that word: a shot goes, a processed frame stays, a frame nothing tells
// from the studio's work is neither sent nor called processed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "files_test_support.h"
#include "ops/files/copy_record.h"
#include "ops/files/frame_standing.h"
#include "ops/files/placement_record.h"
#include "ops/retouch/frames.h"
#include "util/digest.h"

namespace kev::ops::files {
namespace {

namespace fs = std::filesystem;
using test::write_bytes;

// Lays out one frame, A.jpg, in a scratch order: the frame itself, its reserve copy, the shoot's
// file and the records about them. The helpers write notes apart from files, so a case can make a
// record disagree with the disk, or speak of a file that is gone.
class FrameStandingTest : public ::testing::Test {
  public:  // the cases' makers use them
    // The root is made canonical so that a temp folder reached through a link does not give the
    // frame two spellings, one in the notes and one in the lookups.
    FrameStandingTest() : root(fs::canonical(dir.path())) { fs::create_directories(frames()); }
    fs::path frames() const { return root / "album/jpg"; }
    fs::path frame() const { return frames() / "A.jpg"; }
    fs::path reserve() const { return root / "album/jpg.bak/A.jpg"; }
    fs::path shoot() const { return root / "capturedphotos/A.jpg"; }
    // The record notes that a copy of the shoot wrote these bytes at the frame's place.
    void copied(const std::string& bytes) {
        CopyRecord record(root);
        record.note(frame(), {"capturedphotos/A.jpg", bytes_state(bytes)});
    }
    // The record notes the bytes as the frame's original, as a copy does for its reserve copy.
    void original(const std::string& bytes) {
        // This notes the reserve's place without writing the file there; a case that needs the
        // reserve copy itself writes it separately.
        CopyRecord record(root);
        record.note(reserve(), {"capturedphotos/A.jpg", bytes_state(bytes)});
    }
    // The note holds the size and digest of the bytes given, whatever stands on disk. The record's
    // path decides whether it speaks of a retouch's result or of the service's photo.
    void placed(const fs::path& record, const std::string& bytes) {
        append_placement_line(record, "A.jpg", {"A.jpg", bytes.size(), digest::sha256_hex(bytes)});
    }

    // Declared before root, whose initializer already reads dir.path().
    test::TempDir dir;
    fs::path root;
};

TEST_F(FrameStandingTest, EachFrameIsToldOnceAndTheRetouchChoosesByIt) {
    // The contents differ in length as well as in bytes: the shot is 7 bytes, the photo 11. The
    // space after \xD8 also ends the hex escape, which would otherwise swallow the A of "AI".
    const std::string shot = "\xFF\xD8 shot";
    const std::string result = "\xFF\xD8 retouched";
    const std::string photo = "\xFF\xD8 AI photo";
    const std::string edit = "\xFF\xD8 touched up";
    struct Case {
        const char* what;
        std::function<void(FrameStandingTest&)> make;
        FrameFile file;
    };
    const std::vector<Case> cases = {
        {"a copied shot, nothing processed",
         [&](FrameStandingTest& t) {
             // The frame's bytes match the copy's note, which is enough for a shot.
             write_bytes(t.frame(), shot);
             t.copied(shot);
         },
         FrameFile::Shot},
        {"the shot put back over its reserve copy",
         [&](FrameStandingTest& t) {
             // Nothing is noted here; the frame is a shot because its bytes equal the reserve
             // copy's.
             write_bytes(t.frame(), shot);
             write_bytes(t.reserve(), shot);
         },
         FrameFile::Shot},
        {"a retouch's result",
         [&](FrameStandingTest& t) {
             write_bytes(t.frame(), result);
             write_bytes(t.reserve(), shot);
             t.placed(retouch_placement_record_of(t.frames()), result);
         },
         FrameFile::Placed},
        {"a touch-up of the result",
         [&](FrameStandingTest& t) {
             // The copy noted other bytes than the frame now holds, a reserve copy exists and no
             // placement is noted, so the change is put down to the studio.
             t.copied(shot);
             write_bytes(t.frame(), edit);
             write_bytes(t.reserve(), shot);
         },
         FrameFile::StudioWork},
        {"a reshoot a copy wrote beside the old reserve copy",
         [&](FrameStandingTest& t) {
             // Frame and reserve differ just as in the touch-up above, but here the copy's note
             // matches the frame's bytes, and that outweighs the reserve.
             write_bytes(t.frame(), edit);
             t.copied(edit);
             write_bytes(t.reserve(), shot);
         },
         FrameFile::Shot},
        {"a link at a processed frame's place",
         [&](FrameStandingTest& t) {
             write_bytes(t.reserve(), shot);
             // Read through the link, the bytes would equal the reserve copy's and pass for a
             // shot, as in the second case; the link itself has to settle the verdict.
             fs::create_symlink(t.reserve(), t.frame());
         },
         FrameFile::StudioWork},
        {"the service's photo where no frame stood",
         [&](FrameStandingTest& t) {
             write_bytes(t.frame(), photo);
             t.placed(ai_placement_record_of(t.frames()), photo);
         },
         FrameFile::Placed},
        {"a reshoot a copy wrote over the service's photo",
         [&](FrameStandingTest& t) {
             // The photo's note stays in its record after the reshoot, so the matching copy note
             // has to win over it.
             t.placed(ai_placement_record_of(t.frames()), photo);
             write_bytes(t.frame(), shot);
             t.copied(shot);
         },
         FrameFile::Shot},
        {"other bytes under the photo's name, no copy of them noted",
         [&](FrameStandingTest& t) {
             // The note tells of an 11-byte photo, the frame holds 7 other bytes, and neither a
             // copy note nor a reserve copy explains them.
             t.placed(ai_placement_record_of(t.frames()), photo);
             write_bytes(t.frame(), shot);
         },
         FrameFile::Unsure},
        {"the same, the photo's note cut by a kill",
         [&](FrameStandingTest& t) {
             // The line breaks off before any digest, so it cannot be matched to bytes, yet it
             // still has to raise the same doubt as a whole note.
             write_bytes(t.root / "album" / AI_PLACED_NAME, R"({"id":"A.jpg","name":"A.jpg","sh)");
             write_bytes(t.frame(), shot);
         },
         FrameFile::Unsure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Frame, reserve copy and placement notes all live under album, so removing it keeps one
        // case's traces out of the next.
        fs::remove_all(root / "album");
        fs::create_directories(frames());
        fs::create_directories(reserve().parent_path());
        c.make(*this);
        EXPECT_EQ(judge_frame(FrameRecords(root), "A.jpg").file, c.file);
        const auto listed = retouch::list_retouch_frames(root);
        const auto in = [](const std::vector<std::string>& names) {
            return std::find(names.begin(), names.end(), "A.jpg") != names.end();
        };
        // The retouch's list has to agree with the verdict: Shot gives one new frame, Placed gives
        // none and a processed name, Unsure gives none and an unsure name. The extra Unsure check
        // below holds whatever processed() says of that value.
        EXPECT_EQ(listed.new_frames.size(), c.file == FrameFile::Shot ? 1u : 0u);
        EXPECT_EQ(in(listed.processed_names), processed(c.file) && c.file != FrameFile::Unsure);
        EXPECT_EQ(in(listed.unsure_names), c.file == FrameFile::Unsure);
    }
    // With the whole album gone there is neither a frame nor a reserve copy to judge.
    fs::remove_all(root / "album");
    EXPECT_EQ(judge_frame(FrameRecords(root), "A.jpg").file, FrameFile::None);
}

// Given the shoot's file a copy is about to write, the verdict also says how that shot stands
// to the frame: the same shot as the reserve copy's, a reshoot, the studio's edit in the
// reserve, a frame the record knows nothing of, or a shot that does not read. The file's own
// verdict is the same as without the shoot, but where the shoot's bytes are the file's.
TEST_F(FrameStandingTest, TheShootsFileIsToldAgainstTheFrameItWouldReplace) {
    const std::string shot = "\xFF\xD8 shot";
    const std::string again = "\xFF\xD8 reshot";
    const std::string result = "\xFF\xD8 retouched";
    const std::string photo = "\xFF\xD8 AI photo";
    const std::string edit = "\xFF\xD8 touched up";
    // Leaves a frame as a retouch does: the bytes it was made from in the reserve, the result in
    // place and noted. No copy is noted, so a case adds that itself when the record should know
    // the shot.
    const auto retouched = [&](FrameStandingTest& t, const std::string& from) {
        write_bytes(t.reserve(), from);
        write_bytes(t.frame(), result);
        t.placed(retouch_placement_record_of(t.frames()), result);
    };
    struct Case {
        const char* what;
        std::function<void(FrameStandingTest&)> make;
        const std::string* in_shoot;  // none: the shoot's file is not there
        FrameFile file;
        ShotStanding shot;
        bool duplicate;
        // Differs from file in a single case, where the shoot's own bytes turn Unsure into Shot.
        FrameFile alone;  // the file's verdict without the shoot
    };
    const std::vector<Case> cases = {
        {"a retouched frame whose shot the shoot still holds",
         [&](FrameStandingTest& t) {
             t.copied(shot);
             retouched(t, shot);
         },
         &shot, FrameFile::Placed, ShotStanding::Same, false, FrameFile::Placed},
        {"the shot with its job out, the shoot unchanged",
         [&](FrameStandingTest& t) { write_bytes(t.reserve(), shot); }, &shot, FrameFile::None,
         ShotStanding::Same, false, FrameFile::None},
        {"the shot put back over its reserve copy",
         [&](FrameStandingTest& t) {
             // Shoot, reserve and frame hold the same bytes, hence both Same and a duplicate;
             // duplicate compares the shoot with the frame, not with the reserve.
             write_bytes(t.reserve(), shot);
             write_bytes(t.frame(), shot);
         },
         &shot, FrameFile::Shot, ShotStanding::Same, true, FrameFile::Shot},
        {"a reshoot of a retouched frame",
         [&](FrameStandingTest& t) {
             // The reserve holds the very bytes the copy noted, so a shoot with other bytes must
             // be a reshoot. Without that note, two cases below, the same files give Unknown.
             t.copied(shot);
             retouched(t, shot);
         },
         &again, FrameFile::Placed, ShotStanding::Reshot, false, FrameFile::Placed},
        {"a frame retouched from the studio's edit, the shoot unchanged",
         [&](FrameStandingTest& t) {
             // The copy noted the shot but the reserve holds the edit, so the reserve is the
             // studio's work even though the shoot has not changed.
             t.copied(shot);
             retouched(t, edit);
         },
         &shot, FrameFile::Placed, ShotStanding::StudioWork, false, FrameFile::Placed},
        {"a retouched frame the record knows nothing of, the shoot changed",
         [&](FrameStandingTest& t) { retouched(t, shot); }, &again, FrameFile::Placed,
         ShotStanding::Unknown, false, FrameFile::Placed},
        {"a retouched frame whose shoot's file is gone",
         [&](FrameStandingTest& t) {
             t.copied(shot);
             retouched(t, shot);
         },
         nullptr, FrameFile::Placed, ShotStanding::Unread, false, FrameFile::Placed},
        {"the shoot's bytes under the photo's name, no copy of them noted",
         [&](FrameStandingTest& t) {
             // There is no reserve copy to compare with, so the shot's standing is Unknown, while
             // the equal bytes still make the frame a duplicate and a Shot.
             t.placed(ai_placement_record_of(t.frames()), photo);
             write_bytes(t.frame(), shot);
         },
         &shot, FrameFile::Shot, ShotStanding::Unknown, true, FrameFile::Unsure},
        {"the studio's touch-up of a reshoot copied over the service's photo",
         [&](FrameStandingTest& t) {
             t.placed(ai_placement_record_of(t.frames()), photo);
             t.copied(shot);
             // These two later notes show that a reshoot replaced the photo, so the edit counts as
             // a touch-up of a plain shot. The reserve file is left out on purpose, which keeps
             // the standing Unknown.
             t.original(again);
             t.copied(again);
             write_bytes(t.frame(), edit);
         },
         &again, FrameFile::Shot, ShotStanding::Unknown, false, FrameFile::Shot},
        {"the same, the reshoot's notes lost with a cut record",
         [&](FrameStandingTest& t) {
             // With the reshoot's notes missing, the edit could as well be a touch-up of the
             // photo, so the verdict falls back to Unsure.
             t.placed(ai_placement_record_of(t.frames()), photo);
             t.copied(shot);
             write_bytes(t.frame(), edit);
         },
         &again, FrameFile::Unsure, ShotStanding::Unknown, false, FrameFile::Unsure},
        {"the studio's touch-up of the photo that came over a copied shot, its reserve gone",
         [&](FrameStandingTest& t) {
             // The two notes go to separate records, which end up as in the case above; the
             // frame's verdict is the same, whichever shot the shoot holds.
             t.copied(shot);
             t.placed(ai_placement_record_of(t.frames()), photo);
             write_bytes(t.frame(), edit);
         },
         &shot, FrameFile::Unsure, ShotStanding::Unknown, false, FrameFile::Unsure},
        {"the studio's touch-up of a later photo, the reshoot in the reserve",
         [&](FrameStandingTest& t) {
             t.placed(ai_placement_record_of(t.frames()), photo);
             t.original(again);
             t.copied(again);
             // Here the reserve copy does exist, unlike in the reshoot case above: the edit beside
             // it is the studio's work, and the shoot's bytes equal the reserve's.
             write_bytes(t.reserve(), again);
             write_bytes(t.frame(), edit);
         },
         &again, FrameFile::StudioWork, ShotStanding::Same, false, FrameFile::StudioWork},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root / "album");
        // The shoot's folder lies outside album and has to be cleared too, or the case without a
        // shoot's file would read the reshoot left by the case before it.
        fs::remove_all(root / "capturedphotos");
        fs::create_directories(frames());
        fs::create_directories(reserve().parent_path());
        c.make(*this);
        if (c.in_shoot != nullptr)
            write_bytes(shoot(), *c.in_shoot);
        const FrameVerdict v = judge_frame(FrameRecords(root), "A.jpg", shoot());
        EXPECT_EQ(v.file, c.file);
        EXPECT_EQ(v.shot, c.shot);
        EXPECT_EQ(v.duplicate, c.duplicate);
        // The same disk state is judged again without the shoot, to show what the shoot's file
        // changed.
        EXPECT_EQ(judge_frame(FrameRecords(root), "A.jpg").file, c.alone);
    }
}

}  // namespace
}  // namespace kev::ops::files
