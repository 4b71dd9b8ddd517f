// The copies where the order folder takes no file, where the copy record is far too big, and
// where a repeated copy finds nothing changed: the target's own reason is named, the record is
// set aside unread, and files that nothing has written since the last copy are not read again.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "copy_steps_fixture.h"
#include "files_test_support.h"
#include "ops/files/copy_record.h"
#include "ops/files/copy_record_lines.h"
#include "support/file_modes.h"

namespace kev::ops::files {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using standin::Reply;
using test::read_bytes;
using test::write_bytes;

using kev::testing::BoundByFileModes;

void set_mode(const fs::path& p, fs::perms perms) {
    fs::permissions(p, perms, fs::perm_options::replace);
}

class CopyRecordFaultsTest : public test::CopyStepsFixture {
  protected:
    CopyRecordFaultsTest() {
        for (const char* stem : {"IMG_0011", "IMG_0012"}) {
            write_bytes(shoot(stem, ".CR3"), std::string("raw ") + stem);
            write_bytes(shoot(stem, ".jpg"), std::string("jpg ") + stem);
        }
        json list = json::array();
        for (const char* stem : {"IMG_0011", "IMG_0012"}) {
            list.push_back({{"src", std::string("capturedphotos/Demo/cr3/") + stem + ".*"},
                            {"dst", std::string("album/cr3/") + stem + ".CR3"}});
            list.push_back({{"src", std::string("capturedphotos/Demo/jpg/") + stem + ".*"},
                            {"dst", std::string("album/jpg/") + stem + ".jpg"}});
        }
        services.site.route("GET", "/api/5/copyfiles", Reply::json(list.dump()));
        services.site.route("GET", "/api/5/copyfilessotr",
                            Reply::json(json::array({{{"src", "capturedphotos/Demo/cr3/IMG_0012.*"},
                                                      {"dst", "album/cr3/Учитель.CR3"}}})
                                            .dump()));
    }
    fs::path shoot(const std::string& stem, const std::string& ext) const {
        const std::string sub = ext == ".CR3" ? "cr3" : "jpg";
        return order / "capturedphotos" / "Demo" / sub / (stem + ext);
    }
    fs::path record() const { return order / "album" / COPY_RECORD_NAME; }
};

// The studio's account may not write the order's album folder: each file names the folder and
// the reason, and a step that wrote nothing ends as an error.
TEST_F(CopyRecordFaultsTest, AFolderThatTakesNoFileIsNamedWithItsReason) {
    struct Case {
        const char* name;
        const char* closed;  // below the order folder, made read-only
        bool some_written;
        const char* place;  // as the log names the folder
    };
    const Case cases[] = {
        {"album folder", "album", false, "album\\cr3"},
        {"RAW folder only", "album/cr3", true, "album\\cr3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(order / "album");
        fs::create_directories(order / c.closed);
        set_mode(order / c.closed, fs::perms::owner_read | fs::perms::owner_exec);
        test::Sent children_sent;
        test::Sent teachers_sent;
        {
            BoundByFileModes bound;
            if (!bound.active())
                GTEST_SKIP() << "the thread cannot give up its power over file modes";
            children_sent = children();
            teachers_sent = teachers();
        }
        set_mode(order / c.closed, fs::perms::owner_all);
        const std::string why = std::string("не записать в ") + c.place + " — нет доступа";
        EXPECT_TRUE(children_sent.logged("Ошибка копирования " +
                                         shoot("IMG_0011", ".CR3").string() + ": " + why))
            << ::testing::PrintToString(children_sent.logs());
        EXPECT_FALSE(children_sent.logged_containing("не существует"));
        EXPECT_EQ(children_sent.ok(), c.some_written) << children_sent.text();
        EXPECT_FALSE(teachers_sent.ok()) << teachers_sent.text();
        EXPECT_TRUE(teachers_sent.logged("Ошибка копирования " +
                                         shoot("IMG_0012", ".CR3").string() + ": " + why));
        if (!c.some_written) {
            EXPECT_EQ(children_sent.text(),
                      "Ничего не скопировано: " + why +
                          " (не записано файлов — 4). Файлов скопировано — 0, отсутствующих "
                          "источников — 0.\nПроверьте, что папка заказа доступна для записи: "
                          "права на неё и диск не только для чтения.");
        } else {
            EXPECT_EQ(read_bytes(order / "album/jpg/IMG_0011.jpg"), "jpg IMG_0011");
            EXPECT_EQ(
                children_sent.text().rfind("Копирование завершено: файлов скопировано — 2,", 0), 0u)
                << children_sent.text();
        }
    }
}

// A record of absurd size (a damaged disk, a sparse file) is set aside unread; the copy goes on
// as for a damaged record and starts a new one.
TEST_F(CopyRecordFaultsTest, ARecordFarTooBigIsSetAsideUnread) {
    ASSERT_TRUE(children().ok());
    const std::uint64_t huge = 64ull << 20;
    fs::resize_file(record(), huge);
    const auto sent = children();
    ASSERT_TRUE(sent.ok()) << sent.text();
    EXPECT_TRUE(sent.logged(
        "Запись копий album\\copied.jsonl слишком велика (64.0 МБ при пределе 16.1 МБ) — "
        "отложена как album\\copied.jsonl.too-big. Копии сверяются с файлами заново."))
        << ::testing::PrintToString(sent.logs());
    EXPECT_EQ(fs::file_size(order / "album/copied.jsonl.too-big"), huge);
    EXPECT_EQ(sent.text().rfind("Копирование завершено: файлов скопировано — 4,", 0), 0u)
        << sent.text();
    EXPECT_FALSE(sent.logged_containing("изменён"));
    // The next step reads the new record, not the one set aside.
    const auto next = teachers();
    EXPECT_TRUE(next.ok()) << next.text();
    EXPECT_FALSE(next.logged_containing("слишком велика"));
    EXPECT_LT(fs::file_size(record()), 64u << 10);
}

// The names of the files (not folders) opened in the watched folders since the last call.
class OpenedFiles {
  public:
    explicit OpenedFiles(const std::vector<fs::path>& folders)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const auto& folder : folders)
            EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_OPEN), 0) << folder;
    }
    ~OpenedFiles() { ::close(fd_); }
    OpenedFiles(const OpenedFiles&) = delete;
    OpenedFiles& operator=(const OpenedFiles&) = delete;
    std::vector<std::string> take() {
        std::vector<std::string> out;
        alignas(inotify_event) char buf[1 << 16];
        for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if ((e->mask & IN_ISDIR) == 0 && e->len > 0)
                    out.emplace_back(e->name);
                p += sizeof(inotify_event) + e->len;
            }
        }
        return out;
    }

  private:
    int fd_;
};

// A repeated copy with nothing changed opens neither the shoot's files nor its own copies. A
// source rewritten in place under the same size and time, or a copy the studio saved over in
// place, is seen all the same.
TEST_F(CopyRecordFaultsTest, NothingChangedIsNotReadAgainAndAnyWriteIsSeen) {
    ASSERT_TRUE(children().ok());
    OpenedFiles opened({order / "capturedphotos/Demo/cr3", order / "capturedphotos/Demo/jpg",
                        order / "album/cr3", order / "album/jpg"});
    const auto again = children();
    EXPECT_TRUE(again.ok()) << again.text();
    EXPECT_TRUE(again.logs().empty()) << ::testing::PrintToString(again.logs());
    EXPECT_EQ(opened.take(), std::vector<std::string>{});

    // Same size, same modification time: only the change time tells.
    const fs::path raw = shoot("IMG_0011", ".CR3");
    const fs::path frame = order / "album/jpg/IMG_0012.jpg";
    auto rewrite_keeping_time = [](const fs::path& p, const std::string& bytes) {
        const auto time = fs::last_write_time(p);
        write_bytes(p, bytes);
        fs::last_write_time(p, time);
    };
    rewrite_keeping_time(raw, "raw IMG_00X1");
    rewrite_keeping_time(frame, "jpg IMG_00X2");
    const auto sent = children();
    ASSERT_TRUE(sent.ok()) << sent.text();
    EXPECT_EQ(read_bytes(order / "album/cr3/IMG_0011.CR3"), "raw IMG_00X1");
    // The edit in album/jpg is the studio's and is kept aside before the shot comes again.
    EXPECT_EQ(read_bytes(frame), "jpg IMG_0012");
    EXPECT_TRUE(sent.logged_containing("Файл album\\jpg\\IMG_0012.jpg изменён после копирования"))
        << ::testing::PrintToString(sent.logs());
    // Once copied again, they are not read the time after.
    opened.take();
    EXPECT_TRUE(children().ok());
    EXPECT_EQ(opened.take(), std::vector<std::string>{});
}

// A line reads the same whatever its spelling: the writer's own compact form, the JSON reader's
// for any other, an earlier version's line without stamps; a line that is not one reads as none.
TEST(CopyRecordLines, ReadTheSameInEverySpelling) {
    CopiedFile full{"capturedphotos/Demo/jpg/IMG_1.jpg", {7, -5, std::string(64, 'a')}};
    full.source_ino = 11;
    full.source_ctime_ns = 12;
    full.target_ino = 13;
    full.target_ctime_ns = 14;
    const CopiedFile old{"a \"b\".jpg", {0, 0, "x"}};
    struct Case {
        std::string line;
        std::optional<std::pair<std::string, CopiedFile>> read;
    };
    const Case cases[] = {
        {record_line("album/jpg/Ёж.jpg", full), std::pair{std::string("album/jpg/Ёж.jpg"), full}},
        {record_line("album/jpg/x.jpg", old), std::pair{std::string("album/jpg/x.jpg"), old}},
        {R"( { "src" : "s", "size" : 3, "sha256" : "h", "dst" : "d", "ino" : 4, "ctime" : 5 } )",
         std::pair{std::string("d"),
                   [] {
                       CopiedFile c{"s", {3, 0, "h"}};
                       c.target_ino = 4;
                       c.target_ctime_ns = 5;
                       return c;
                   }()}},
        // a stamp that does not read is none; a size that is no whole number is no line
        {R"({"dst":"d","ino":-4,"sha256":"h","size":3,"src":"s"})",
         std::pair{std::string("d"), CopiedFile{"s", {3, 0, "h"}}}},
        {R"({"dst":"d","sha256":"h","size":3.5,"src":"s"})", std::nullopt},
        {R"({"dst":"d","sha256":"h","size":03,"src":"s"})", std::nullopt},
        {R"({"dst":"d","sha256":"h","size":-3,"src":"s"})", std::nullopt},
        {R"({"dst":"d","sha256":"h","size":3})", std::nullopt},
        {R"({"dst":"d","sha256":"h","size":3,"src":"s"} x)", std::nullopt},
        {R"({"dst":"d","sha256":"h","size":3,"src":"s")", std::nullopt},
        {"{\"dst\":\"d\xff\",\"sha256\":\"h\",\"size\":3,\"src\":\"s\"}", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        RecordLine line;
        const bool read = parse_record_line(c.line, line);
        ASSERT_EQ(read, c.read.has_value());
        if (!read)
            continue;
        const CopiedFile& want = c.read->second;
        EXPECT_EQ(line.target, c.read->first);
        EXPECT_EQ(line.source, want.source);
        EXPECT_EQ(line.sha256, want.state.sha256);
        EXPECT_EQ(line.copied.state.size, want.state.size);
        EXPECT_EQ(line.copied.state.mtime_ns, want.state.mtime_ns);
        EXPECT_EQ(line.copied.source_ino, want.source_ino);
        EXPECT_EQ(line.copied.source_ctime_ns, want.source_ctime_ns);
        EXPECT_EQ(line.copied.target_ino, want.target_ino);
        EXPECT_EQ(line.copied.target_ctime_ns, want.target_ctime_ns);
    }
}

}  // namespace
}  // namespace kev::ops::files
