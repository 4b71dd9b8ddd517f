/*
 * Runs the writing of a finished job's result, a JSON object of file names and packed texts, into
 * the order's album/albumlayouts folder. Both fixtures build that tree in a scratch folder, wrap
 * members into a payload and call write_result_files inside run_op, which gathers what was sent.
 * Tests then compare the returned names, the log lines and the files on disk. A bad entry costs
 * only itself and one log line, whereas a broken event limit fails the whole write. One test
 * drives EventDataReader directly, where feeding comes first, then the check of the rest, then the
 * commit.
 */
#include "ops/layouts/result_files.h"

#include <map>
#include <random>

#include "layouts_support.h"
#include "ops/layouts/job_event.h"
#include "ops/layouts/result_names.h"
#include "util/gzip.h"

namespace kev::ops::layouts::test {
namespace {

namespace fs = std::filesystem;
using standin::result_value;

// Fixture for faults of single entries. Its folder holds a real subfolder and a link leading out,
// so both allowed and forbidden paths can be tried.
class ResultFiles : public ::testing::Test {
  protected:
    ResultFiles() {
        order = scratch.path() / "order";
        folder = order / "album" / "albumlayouts";
        fs::create_directories(folder / "sub");
        fs::create_directories(scratch.path() / "outside");
        // A write that went through this link would land in "outside", which the refusal test
        // expects to stay empty.
        fs::create_directory_symlink(scratch.path() / "outside", folder / "link");
    }
    // Writes a result object given as JSON text members.
    std::pair<std::vector<std::string>, Sent> write(const std::string& members,
                                                    std::size_t limit = RESULT_FILE_LIMIT) {
        ResultLimits limits;
        limits.file_bytes = limit;
        auto [written, sent] = write_with(members, limits);
        // Refused entries still leave the call successful; an error here means the whole event
        // failed, which these tests do not expect.
        EXPECT_TRUE(written) << written.error();
        return {written ? *written : std::vector<std::string>{}, sent};
    }
    std::pair<Result<std::vector<std::string>, std::string>, Sent> write_with(
        const std::string& members, const ResultLimits& limits) {
        // Empty until the callback assigns it, so run_op must have called the callback before it
        // returns; the dereference below depends on that.
        std::optional<Result<std::vector<std::string>, std::string>> written;
        const std::string payload = R"({"status":"done","result":{)" + members + "}}";
        Sent sent = run_op([&](const OpSender& sender) {
            written = write_result_files(order, payload, sender, limits);
        });
        return {std::move(*written), sent};
    }
    static std::string member(const std::string& name_json, const std::string& content) {
        return name_json + ":\"" + result_value(content) + "\"";
    }

    // Owns the tree; order and folder are paths inside it, set in the constructor.
    kev::testing::TempDir scratch{"kev-results"};
    fs::path order;
    fs::path folder;
};

TEST_F(ResultFiles, UnsafeOrBrokenEntriesAreRefusedEachWithALogLine) {
    struct Case {
        std::string member;  // one member of the result object
        const char* why;     // part of its Log line
    };
    // Both separators are tried, since a backslash counts as one. Two dots are refused even inside
    // a plain name such as "a..b.sla", and a colon anywhere makes a name invalid. The missing
    // subfolder is not created but refused. The last case has good data and a good name, and fails
    // only because a folder already stands there.
    const Case cases[] = {
        {member(R"("../x.sla")", "x"), "за пределы"},
        {member(R"("..\\x.sla")", "x"), "за пределы"},
        {member(R"("sub/../../x.sla")", "x"), "за пределы"},
        {member(R"("a..b.sla")", "x"), "за пределы"},
        {member(R"("/x.sla")", "x"), "за пределы"},
        {member(R"("\\x.sla")", "x"), "за пределы"},
        {member(R"("C:/x.sla")", "x"), "недопустимое имя"},
        {member(R"("x.sla:stream")", "x"), "недопустимое имя"},
        {member(R"("a\u0000b.sla")", "x"), "недопустимое имя"},
        {member(R"("")", "x"), "недопустимое имя"},
        {member(R"("link/x.sla")", "x"), "символическая ссылка"},
        {member(R"("missing/x.sla")", "x"), "нет папки missing"},
        {R"("n.sla":5)", "не текст"},
        {R"("b64.sla":"не base64!")", "не в base64"},
        {R"("plain.sla":"cGxhaW4=")", "не в gzip"},
        {member(R"("sub")", "x"), "не записан"},  // a folder of that name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        // One entry for each call, so the single log line must belong to it.
        const auto [names, sent] = write(c.member);
        EXPECT_TRUE(names.empty());
        ASSERT_EQ(sent.logs().size(), 1u);
        EXPECT_NE(sent.logs()[0].find(c.why), std::string::npos) << sent.logs()[0];
        EXPECT_TRUE(sent.logs()[0].starts_with("Файл результата «")) << sent.logs()[0];
    }
    EXPECT_TRUE(fs::is_empty(scratch.path() / "outside"));
    // Where "../x.sla" and "sub/../../x.sla" would both have landed: each climbs from albumlayouts
    // to album.
    EXPECT_FALSE(fs::exists(order / "album" / "x.sla"));
    EXPECT_FALSE(fs::exists(order / "x.sla"));
    // Only the folders made above are left: no temporary files.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"link", "sub"}));
}

// Names come back with forward slashes and sorted, whatever their spelling and order in the
// payload, and existing files are replaced.
TEST_F(ResultFiles, GoodEntriesReplaceFilesInNameOrder) {
    write_bytes(folder / "vin.sla", "old");
    // "dup\x.sla" follows "dup/x.sla" in byte order, so it is the one kept, wherever written.
    fs::create_directories(folder / "dup");
    // "/" is 0x2F and "\" is 0x5C, so the backslash spelling sorts last and wins although the
    // slash spelling comes later in this payload. Both lead to one path, which is listed once.
    const auto [names, sent] =
        write(member(R"("vin.sla")", "<new/>") + "," + member(R"("dup\\x.sla")", "backslash") +
              "," + member(R"("sub\\page.sla")", "p") + "," + member(R"("dup/x.sla")", "slash") +
              "," + member(R"("a.sla")", std::string(100000, 'a')));
    // Dropping the losing spelling of a duplicate is not a refusal and logs nothing.
    EXPECT_TRUE(sent.logs().empty());
    EXPECT_EQ(names, (std::vector<std::string>{"a.sla", "dup/x.sla", "sub/page.sla", "vin.sla"}));
    EXPECT_EQ(read_bytes(folder / "vin.sla"), "<new/>");
    EXPECT_EQ(read_bytes(folder / "dup" / "x.sla"), "backslash");
    EXPECT_EQ(read_bytes(folder / "sub" / "page.sla"), "p");
    EXPECT_EQ(read_bytes(folder / "a.sla").size(), 100000u);
}

TEST_F(ResultFiles, AnEntryPastTheLimitIsRefusedAndTheFolderIsMadeWhenMissing) {
    // The layouts folder itself is created on demand, unlike a subfolder named in an entry.
    fs::remove_all(folder);
    // The limit applies to unpacked bytes: 5000 equal letters pack to far less than 4096 but are
    // still refused. The next entry is written all the same.
    const auto [names, sent] = write(
        member(R"("big.sla")", std::string(5000, 'b')) + "," + member(R"("ok.sla")", "k"), 4096);
    EXPECT_EQ(names, std::vector<std::string>{"ok.sla"});
    ASSERT_EQ(sent.logs().size(), 1u);
    EXPECT_NE(sent.logs()[0].find("big.sla"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder / "big.sla"));
    EXPECT_EQ(read_bytes(folder / "ok.sla"), "k");

    // The limit is inclusive: 4096 bytes pass with a limit of 4096.
    const auto exact = gunzip_limited(*gzip::compress(std::string(4096, 'z')), 4096);
    EXPECT_TRUE(exact.ok);
    EXPECT_EQ(exact.bytes.size(), 4096u);
    const auto packed = *gzip::compress("abc");
    // The last four bytes of a gzip member hold the unpacked size. All the content is still there
    // without them, yet the data must not pass as complete.
    EXPECT_FALSE(gunzip_limited(packed.substr(0, packed.size() - 4), 4096).ok);  // cut short
    EXPECT_FALSE(gunzip_limited(packed + "x", 4096).ok);                         // trailing bytes
}

// Long texts of incompressible bytes, fed in small uneven pieces with "/" written as "\/" (as
// some encoders do): each file is whole, whatever the pieces' bounds cut.
TEST_F(ResultFiles, LongEscapedTextsFedInPiecesArriveWhole) {
    // A fixed seed gives the same bytes on each run.
    std::mt19937 rng(5);
    std::map<std::string, std::string> contents;
    std::string payload = R"({"result":{)";
    for (int i = 0; i < 6; ++i) {
        // Sizes grow from 400000 to 2400000 bytes, so each text spans many of the 7777-byte
        // pieces.
        std::string content(std::size_t(400000) * (i + 1), '\0');
        for (auto& c : content)
            c = static_cast<char>(rng());
        const std::string name = "n" + std::to_string(i) + ".sla";
        if (i > 0)
            payload += ",";
        payload += "\"" + name + "\":\"";
        for (char c : result_value(content))
            payload += c == '/' ? std::string("\\/") : std::string(1, c);
        payload += "\"";
        contents.emplace(name, std::move(content));
    }
    // Here the status follows the result, the reverse of the fixtures' payloads, so the reader has
    // to handle files before it has seen the status.
    payload += R"(},"status":"done"})";
    std::vector<std::string> names;
    const Sent sent = run_op([&](const OpSender& sender) {
        EventDataReader reader(order);
        // A piece may end between a backslash and its slash or inside a base64 group, so the
        // reader has to carry that state from one feed to the next.
        for (std::size_t at = 0; at < payload.size(); at += 7777)
            ASSERT_TRUE(reader.feed(std::string_view(payload).substr(at, 7777)));
        // What the reader leaves over must still parse as a job event; the commit comes only after
        // that.
        ASSERT_TRUE(summarise_job_event(reader.rest()));
        auto committed = reader.commit(sender);
        ASSERT_TRUE(committed) << committed.error();
        names = *committed;
    });
    EXPECT_TRUE(sent.logs().empty()) << sent.logs().front();
    // A failed ASSERT in the callback leaves only the callback. The names then stay empty and this
    // check stops the test.
    ASSERT_EQ(names.size(), contents.size());
    // Comparing inside EXPECT_TRUE keeps megabytes of binary data out of a failure message.
    for (const auto& [name, content] : contents)
        EXPECT_TRUE(read_bytes(folder / name) == content) << name;
}

}  // namespace
}  // namespace kev::ops::layouts::test

namespace kev::ops::layouts::test {
namespace {

namespace fs = std::filesystem;
using standin::result_value;

// Fixture for limits on a whole event. Unlike the one above, its write hands back the error,
// because here a failed write is often the expected outcome.
class ResultLimitsTest : public ::testing::Test {
  protected:
    ResultLimitsTest() {
        order = scratch.path() / "order";
        folder = order / "album" / "albumlayouts";
        fs::create_directories(folder);
    }
    Result<std::vector<std::string>, std::string> write(const std::string& members,
                                                        const ResultLimits& limits,
                                                        Sent* out = nullptr) {
        std::optional<Result<std::vector<std::string>, std::string>> written;
        const std::string payload = R"({"status":"done","result":{)" + members + "}}";
        Sent sent = run_op([&](const OpSender& sender) {
            written = write_result_files(order, payload, sender, limits);
        });
        if (out)
            *out = sent;
        return std::move(*written);
    }
    // Lists subfolders as well as files, by path relative to the folder. Sorting is needed because
    // directory iteration has no fixed order.
    std::vector<std::string> left() const {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            out.push_back(e.path().lexically_relative(folder).string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Builds n entries f0.sla, f1.sla and so on, each unpacking to size bytes of one letter. Such
    // content packs very small, so a size limit can trip only if unpacked bytes are counted.
    static std::string members(int n, std::size_t size) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            if (i > 0)
                out += ",";
            out += "\"f" + std::to_string(i) + ".sla\":\"" +
                   result_value(std::string(size, static_cast<char>('a' + i % 26))) + "\"";
        }
        return out;
    }

    kev::testing::TempDir scratch{"kev-result-limits"};
    fs::path order;
    fs::path folder;
};

// Past the entry cap, past the bytes one event may write, or past the folder's free space,
// the event writes nothing and leaves no temporary file; the old files stay.
TEST_F(ResultLimitsTest, AnEventPastItsLimitsWritesNothing) {
    // Carries the name of the first entry, so even a partial write would show as changed content.
    write_bytes(folder / "f0.sla", "old");
    struct Case {
        const char* what;
        ResultLimits limits;
        int files;
        const char* text;
    };
    ResultLimits few_entries;
    few_entries.entries = 5;
    ResultLimits few_bytes;
    few_bytes.event_bytes = 3 << 20;
    ResultLimits small_disk;
    // Stands in for the real disk query. Free space is the reserve plus 3 MiB, so just 3 MiB may
    // be used. The message reports the whole 67 MiB, reserve included.
    small_disk.free_space = [](const fs::path&) -> std::optional<std::uint64_t> {
        return FREE_SPACE_RESERVE + (3 << 20);
    };
    const Case cases[] = {
        {"one entry past the cap", few_entries, 6,
         "В результате задачи больше 5 файлов — файлы не записаны."},
        {"more bytes than one event may write", few_bytes, 4,
         "Файлы результата вместе больше 3 МиБ — файлы не записаны."},
        {"more bytes than the disk holds", small_disk, 4,
         "Не хватает места на диске для файлов результата: в album\\albumlayouts свободно 67 МиБ "
         "— файлы не записаны."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Files of 1 MiB: four of them exceed the 3 MiB allowed, while six exceed the cap of 5
        // entries.
        const auto written = write(members(c.files, 1 << 20), c.limits);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), c.text);
        EXPECT_EQ(left(), std::vector<std::string>{"f0.sla"});
        EXPECT_EQ(read_bytes(folder / "f0.sla"), "old");
        // At the limit itself all is written.
        ResultLimits at = c.limits;
        // The limits are inclusive: exactly 5 entries, or exactly 3 MiB, still pass.
        if (c.limits.entries == 5)
            EXPECT_TRUE(write(members(5, 1 << 20), at));
        else
            EXPECT_TRUE(write(members(3, 1 << 20), at));
        // The successful write replaced f0.sla and added others, so the starting state is restored
        // for the next case. Removing a name that was not written, such as f3.sla after three
        // files, does no harm.
        write_bytes(folder / "f0.sla", "old");
        for (int i = 1; i < 5; ++i)
            fs::remove(folder / ("f" + std::to_string(i) + ".sla"));
    }
}

// The same name many times over: one file, the last text, one name in the list, no
// temporary file left.
TEST_F(ResultLimitsTest, RepeatsOfOneNameWriteOneFile) {
    // Two thousand entries under default limits. Equal names tie in the sorting, so their order in
    // the payload decides and the last one, "v1999", stays.
    write_bytes(folder / "vin.sla", "old");
    std::string m;
    for (int i = 0; i < 2000; ++i)
        m += (i ? "," : "") + std::string("\"vin.sla\":\"") +
             result_value("v" + std::to_string(i)) + "\"";
    const auto written = write(m, {});
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, std::vector<std::string>{"vin.sla"});
    EXPECT_EQ(read_bytes(folder / "vin.sla"), "v1999");
    EXPECT_EQ(left(), std::vector<std::string>{"vin.sla"});
}

// A name of the longest length the file system takes is written (its temporary name is short).
TEST_F(ResultLimitsTest, NamesOfTheLongestLengthAreWritten) {
    // File names on common Linux file systems hold at most 255 bytes. A temporary name built as
    // dot, name, dot, 16 hex digits and ".part" adds 23, so 232 would just fit and 233 would not;
    // the write must succeed for both.
    for (std::size_t length : {232u, 233u, 255u}) {
        const std::string name = std::string(length - 4, 'n') + ".sla";
        const auto written = write("\"" + name + "\":\"" + result_value("long") + "\"", {});
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(*written, std::vector<std::string>{name});
        EXPECT_EQ(read_bytes(folder / name), "long");
        fs::remove(folder / name);
    }
}

// What a killed run left under the program's temporary names goes; nothing else does.
TEST_F(ResultLimitsTest, LeftoverTemporaryFilesAreRemoved) {
    fs::create_directories(folder / "sub");
    // Matches the temporary pattern exactly, yet must stay, because only regular files are
    // removed.
    fs::create_directories(folder / ".kev-00000000000000ab.tmp");  // a folder, not a file
    for (const char* name : {".vin.sla.0123456789abcdef.part", ".kev-0123456789abcdef.tmp",
                             "sub/.x.sla.fedcba9876543210.part", ".old.sla.0123456789abcdef.tmp"})
        write_bytes(folder / name, "half");
    // Near misses that must stay: no hex part, upper-case hex digits, or no leading dot. The match
    // has to be strict, since these could be a user's own files.
    for (const char* name : {"vin.sla", ".notes.part", ".a.0123456789ABCDEF.part",
                             "kev-0123456789abcdef.tmp", "sub/x.sla"})
        write_bytes(folder / name, "mine");
    write_bytes(scratch.path() / "elsewhere", "keep");
    // A link under a temporary name is neither removed nor followed, so its target keeps its
    // content.
    fs::create_symlink(scratch.path() / "elsewhere", folder / ".kev-1111111111111111.tmp");
    // Works from the order folder and also reaches subfolders of the layouts folder, as the entry
    // under "sub" shows.
    remove_leftover_result_files(order);
    EXPECT_EQ(left(), (std::vector<std::string>{
                          ".a.0123456789ABCDEF.part", ".kev-00000000000000ab.tmp",
                          ".kev-1111111111111111.tmp", ".notes.part", "kev-0123456789abcdef.tmp",
                          "sub", "sub/x.sla", "vin.sla"}));
    EXPECT_EQ(read_bytes(scratch.path() / "elsewhere"), "keep");
    remove_leftover_result_files(scratch.path() / "no-order");  // no folder: nothing happens
}

}  // namespace
}  // namespace kev::ops::layouts::test
