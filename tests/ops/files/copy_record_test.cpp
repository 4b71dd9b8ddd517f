// The copy record read as the copies read it: each line of a target found again whole, also
// after the record's file was put in another's place; a file changed in place since it was read
// yields no line rather than another's; the compaction drops a repeat only when the two lines
// are the same copy; and the quick line reader reads numbers as the JSON reader does.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "files_test_support.h"
#include "ops/files/copy_record.h"
#include "ops/files/copy_record_checked.h"
#include "ops/files/copy_record_lines.h"

namespace kev::ops::files {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_bytes;
using test::write_bytes;

std::string hash_of(char c) {
    return std::string(64, c);
}

CopiedFile copy_of(const std::string& source, std::uint64_t size, char hash,
                   std::int64_t mtime_ns) {
    CopiedFile c{source, {size, mtime_ns, hash_of(hash)}};
    c.source_ino = 100 + static_cast<std::uint64_t>(hash);
    c.source_ctime_ns = mtime_ns + 1;
    c.target_ino = 200 + static_cast<std::uint64_t>(hash);
    c.target_ctime_ns = mtime_ns + 2;
    return c;
}

void expect_same(const std::optional<CopiedFile>& got, const CopiedFile& want) {
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->source, want.source);
    EXPECT_EQ(got->state.size, want.state.size);
    EXPECT_EQ(got->state.mtime_ns, want.state.mtime_ns);
    EXPECT_EQ(got->state.sha256, want.state.sha256);
    EXPECT_EQ(got->source_ino, want.source_ino);
    EXPECT_EQ(got->source_ctime_ns, want.source_ctime_ns);
    EXPECT_EQ(got->target_ino, want.target_ino);
    EXPECT_EQ(got->target_ctime_ns, want.target_ctime_ns);
}

class CopyRecordTest : public ::testing::Test {
  protected:
    CopyRecordTest() : root(fs::canonical(dir.path())) {
        fs::create_directories(root / "album/jpg");
    }
    fs::path record() const { return root / "album" / COPY_RECORD_NAME; }
    fs::path frame() const { return root / "album/jpg/IMG_1.jpg"; }

    test::TempDir dir;
    fs::path root;
    const CopiedFile first = copy_of("capturedphotos/jpg/IMG_1.jpg", 5, 'a', 1'000);
    const CopiedFile second = copy_of("capturedphotos/jpg/IMG_1.jpg", 5, 'b', 2'000);
    const CopiedFile latest = copy_of("capturedphotos/jpg/IMG_1.jpg", 5, 'c', 3'000);
    const CopiedFile other = copy_of("capturedphotos/jpg/IMG_2.jpg", 7, 'd', 4'000);
};

TEST_F(CopyRecordTest, EveryLineOfATargetIsFoundWholeAlsoAfterTheFileWasReplaced) {
    write_bytes(record(), record_line("album/jpg/IMG_1.jpg", first) +
                              record_line("album/jpg/IMG_2.jpg", other) +
                              record_line("album/jpg/IMG_1.jpg", second) +
                              record_line("album/jpg/IMG_1.jpg", latest));
    const CopyRecord read(root);
    // Another file in the record's place (a compaction of another step) changes nothing read.
    write_bytes(root / "album/replacing", "{\"dst\":\"album/jpg/IMG_1.jpg\"}\n");
    fs::rename(root / "album/replacing", record());

    expect_same(read.held_by(frame(), first.state), first);
    expect_same(read.held_by(frame(), second.state), second);
    expect_same(read.latest(frame()), latest);
    expect_same(read.latest(root / "album/jpg/IMG_2.jpg"), other);
    EXPECT_FALSE(read.held_by(frame(), FileState{5, 0, hash_of('e')}).has_value());
    EXPECT_FALSE(read.held_by(frame(), FileState{6, 0, hash_of('a')}).has_value());
    EXPECT_TRUE(read.unchanged(frame(), latest.source,
                               FileStamp{5, 3'000, latest.source_ino, latest.source_ctime_ns},
                               FileStamp{5, 3'000, latest.target_ino, latest.target_ctime_ns}));
    EXPECT_FALSE(read.unchanged(frame(), latest.source,
                                FileStamp{5, 3'000, latest.source_ino, latest.source_ctime_ns},
                                FileStamp{5, 3'000, latest.target_ino, 1}));
}

TEST_F(CopyRecordTest, AFileChangedInPlaceSinceItWasReadYieldsNoOtherLine) {
    write_bytes(record(), record_line("album/jpg/IMG_1.jpg", first) +
                              record_line("album/jpg/IMG_1.jpg", latest));
    const CopyRecord read(root);
    // The same file, cut and written over: where the lines were stands something else.
    write_bytes(record(), record_line("album/jpg/IMG_1.jpg", other) +
                              record_line("album/jpg/IMG_1.jpg", other));
    EXPECT_FALSE(read.held_by(frame(), first.state).has_value());
    EXPECT_FALSE(read.latest(frame()).has_value());
    EXPECT_TRUE(read.knows(frame()));
}

TEST_F(CopyRecordTest, ALineNotedThisRunIsFoundWithoutTheFile) {
    CopyRecord read(root);
    read.note(frame(), first);
    read.note(frame(), latest);
    fs::remove(record());
    expect_same(read.held_by(frame(), first.state), first);
    expect_same(read.latest(frame()), latest);
}

// The compaction drops a line that a later one repeats, keeps one of other bytes or another
// source, keeps the line noted before the file took its name unless something else is dropped,
// and keeps a target that is away (a frame out for retouch) as its latest line left it.
TEST_F(CopyRecordTest, TheCompactionDropsARepeatOnlyWhenItIsTheSameCopy) {
    write_bytes(frame(), "12345");
    CopiedFile from_elsewhere = first;
    from_elsewhere.source = "capturedphotos/other/IMG_1.jpg";
    CopiedFile before_named = latest;
    before_named.target_ctime_ns = 0;
    const std::string kept = record_line("album/jpg/IMG_1.jpg", first) +
                             record_line("album/jpg/IMG_1.jpg", from_elsewhere) +
                             record_line("album/jpg/IMG_1.jpg", before_named) +
                             record_line("album/jpg/IMG_1.jpg", latest);
    write_bytes(record(), kept);
    (void)CopyRecord(root, COPY_RECORD_BASE_LIMIT, true);
    EXPECT_EQ(read_bytes(record()), kept) << "nothing of its own to drop: the file stays";

    write_bytes(record(), record_line("album/jpg/IMG_1.jpg", first) + kept +
                              record_line("album/jpg/IMG_2.jpg", other));
    (void)CopyRecord(root, COPY_RECORD_BASE_LIMIT, true);
    EXPECT_EQ(read_bytes(record()), record_line("album/jpg/IMG_1.jpg", first) +
                                        record_line("album/jpg/IMG_1.jpg", from_elsewhere) +
                                        record_line("album/jpg/IMG_1.jpg", latest) +
                                        record_line("album/jpg/IMG_2.jpg", other));

    // Away, its earlier copy of another size and a repeat go; the copy that made it stays.
    const CopiedFile before = copy_of("capturedphotos/jpg/IMG_2.jpg", 9, 'e', 500);
    write_bytes(record(), record_line("album/jpg/IMG_2.jpg", before) +
                              record_line("album/jpg/IMG_2.jpg", other) +
                              record_line("album/jpg/IMG_2.jpg", other) +
                              record_line("album/jpg/IMG_1.jpg", latest));
    (void)CopyRecord(root, COPY_RECORD_BASE_LIMIT, true);
    EXPECT_EQ(read_bytes(record()), record_line("album/jpg/IMG_1.jpg", latest) +
                                        record_line("album/jpg/IMG_2.jpg", other));
    write_bytes(record(), record_line("album/jpg/IMG_2.jpg", other));
    (void)CopyRecord(root, COPY_RECORD_BASE_LIMIT, true);
    EXPECT_TRUE(CopyRecord(root).knows(root / "album/jpg/IMG_2.jpg"));
}

// A line cut by a kill or garbled is no line, whether the record is read for its targets alone
// or judged for a compaction: the target's latest is the line before it, and a target with no
// line that reads is not known.
TEST_F(CopyRecordTest, ALineThatDoesNotReadIsNoneInEitherRead) {
    for (const bool judged : {false, true}) {
        SCOPED_TRACE(judged ? "judged for a compaction" : "read for its targets");
        fs::remove(record().string() + COPY_RECORD_CHECKED_SUFFIX);
        const std::string cut = record_line("album/jpg/IMG_1.jpg", latest).substr(0, 90);
        write_bytes(record(), record_line("album/jpg/IMG_1.jpg", first) +
                                  "{\"dst\":\"album/jpg/IMG_3.jpg\",\"mtime\":x}\n" +
                                  record_line("album/jpg/IMG_1.jpg", second) + cut);
        const CopyRecord read(root, COPY_RECORD_BASE_LIMIT, judged);
        expect_same(read.latest(frame()), second);
        expect_same(read.held_by(frame(), first.state), first);
        EXPECT_FALSE(read.held_by(frame(), latest.state).has_value());
        EXPECT_FALSE(read.knows(root / "album/jpg/IMG_3.jpg"));
        EXPECT_TRUE(read.unchanged(frame(), second.source,
                                   FileStamp{5, 2'000, second.source_ino, second.source_ctime_ns},
                                   FileStamp{5, 2'000, second.target_ino, second.target_ctime_ns}));
    }
}

// A record as its last compaction left it is not judged again, which spares a step the look at
// each line; a line added since, or a note that is not of this file, has it judged.
TEST_F(CopyRecordTest, ARecordAsItsLastCompactionLeftItIsNotJudgedAgain) {
    write_bytes(frame(), "12345");
    const std::string repeated = record_line("album/jpg/IMG_1.jpg", first) +
                                 record_line("album/jpg/IMG_1.jpg", first) +
                                 record_line("album/jpg/IMG_1.jpg", latest);
    const fs::path note = record().string() + COPY_RECORD_CHECKED_SUFFIX;
    const auto compact = [&] { (void)CopyRecord(root, COPY_RECORD_BASE_LIMIT, true); };

    write_bytes(record(), repeated);
    note_record_checked(record());
    compact();
    EXPECT_EQ(read_bytes(record()), repeated) << "noted as judged: nothing looked at";

    // The note of another file planted in its place, by a link, is no note of this one.
    const fs::path elsewhere = root / "elsewhere.checked";
    fs::rename(note, elsewhere);
    fs::create_symlink(elsewhere, note);
    compact();
    const std::string once =
        record_line("album/jpg/IMG_1.jpg", first) + record_line("album/jpg/IMG_1.jpg", latest);
    EXPECT_EQ(read_bytes(record()), once);
    ASSERT_FALSE(fs::is_symlink(note));
    struct stat st {};
    ASSERT_EQ(::stat(record().c_str(), &st), 0);
    EXPECT_TRUE(record_as_checked(record(), st)) << "the rewritten record is noted as judged";

    // A line added since moves the record's change time: it is judged again.
    write_bytes(record(), once + record_line("album/jpg/IMG_1.jpg", latest));
    compact();
    EXPECT_EQ(read_bytes(record()), once);
}

// Numbers of every length and sign, wherever a line holds them, read as the JSON reader reads
// them: the quick reader's own arithmetic must agree with it.
TEST(CopyRecordLines, NumbersReadAsTheJsonReaderReadsThem) {
    const std::vector<std::string> numbers = {"0",
                                              "7",
                                              "-1",
                                              "-0",
                                              "12345678",
                                              "123456789",
                                              "99999999",
                                              "1234567890123456",
                                              "12345678901234567",
                                              "1797538988317788992",
                                              "9223372036854775807",
                                              "-9223372036854775808",
                                              "18446744073709551615",
                                              "100000000000000000000",
                                              "01",
                                              "1.5",
                                              "1e3",
                                              "-"};
    const std::vector<std::string> fields = {"ctime", "ino",       "mtime",
                                             "size",  "src_ctime", "src_ino"};
    for (const auto& number : numbers) {
        for (const auto& field : fields) {
            const auto value = [&](const std::string& name) {
                return name == field ? number : std::string("1");
            };
            const std::string line = fmt::format(
                "{{\"ctime\":{},\"dst\":\"d\",\"ino\":{},\"mtime\":{},\"sha256\":\"h\","
                "\"size\":{},\"src\":\"s\",\"src_ctime\":{},\"src_ino\":{}}}",
                value("ctime"), value("ino"), value("mtime"), value("size"), value("src_ctime"),
                value("src_ino"));
            SCOPED_TRACE(line);
            RecordLine got;
            const bool read = parse_record_line(line, got);
            const json v = json::parse(line, nullptr, false);
            if (v.is_discarded() || !v["size"].is_number_unsigned()) {
                EXPECT_FALSE(read);
                continue;
            }
            ASSERT_TRUE(read);
            const auto stamp = [&](const char* name) -> std::uint64_t {
                return v[name].is_number_unsigned() ? v[name].get<std::uint64_t>() : 0;
            };
            const auto signed_of = [&](const char* name) -> std::int64_t {
                return v[name].is_number_integer() ? v[name].get<std::int64_t>() : 0;
            };
            EXPECT_EQ(got.copied.state.size, v["size"].get<std::uint64_t>());
            EXPECT_EQ(got.copied.state.mtime_ns, signed_of("mtime"));
            EXPECT_EQ(got.copied.target_ino, stamp("ino"));
            EXPECT_EQ(got.copied.source_ino, stamp("src_ino"));
            EXPECT_EQ(got.copied.target_ctime_ns, stamp("ino") != 0 ? signed_of("ctime") : 0);
            EXPECT_EQ(got.copied.source_ctime_ns,
                      stamp("src_ino") != 0 ? signed_of("src_ctime") : 0);
        }
    }
}

}  // namespace
}  // namespace kev::ops::files
