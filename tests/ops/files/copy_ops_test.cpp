#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

#include "api/shared_api_client.h"
#include "copy_steps_fixture.h"
#include "files_test_support.h"
#include "ops/files/children_copy.h"
#include "ops/files/teacher_copy.h"

namespace kev::ops::files {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using standin::Reply;
using test::files_below;
using test::read_bytes;
using test::write_bytes;

using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Adds the two list replies, both for order 5, and a path into the Demo shoot. A list has to be
// set before the step that asks for it is run.
class CopyOpsTest : public test::CopyStepsFixture {
  protected:
    void children_list(const json& list) {
        services.site.route("GET", "/api/5/copyfiles", Reply::json(list.dump()));
    }
    void teachers_list(const json& list) {
        services.site.route("GET", "/api/5/copyfilessotr", Reply::json(list.dump()));
    }
    fs::path demo(const std::string& name) const {
        return order / "capturedphotos" / "Demo" / "cr3" / name;
    }
};

TEST_F(CopyOpsTest, ChildrenCopyWildcardSourcesWithTheirOwnExtensions) {
    write_bytes(demo("IMG_0001.CR3"), "raw");
    write_bytes(demo("IMG_0001.JPG"), "jpg");
    write_bytes(order / "capturedphotos/Other/x/IMG_9.CR3", "other");
    // The first entry matches two files, and each keeps its own extension although dst says .jpg.
    // The second is looked up below its own "path". The third matches nothing and is logged as
    // missing. The next two, with a number for src and an empty dst, and the plain string are
    // passed over without a log line. That makes 2 + 1 = 3 copied and 1 missing.
    children_list(json::array({
        {{"src", "capturedphotos\\Demo\\cr3\\IMG_0001.*"}, {"dst", "album/cr3/IMG_0001.jpg"}},
        {{"src", "x/IMG_9.CR3"}, {"dst", "album/cr3/IMG_9.jpg"}, {"path", "capturedphotos/Other"}},
        {{"src", "capturedphotos/Demo/cr3/IMG_0002.*"}, {"dst", "album/cr3/IMG_0002.jpg"}},
        {{"src", 5}, {"dst", "album/cr3/x.jpg"}},
        {{"src", "capturedphotos/Demo/cr3/IMG_0001.CR3"}, {"dst", ""}},
        "not an object",
    }));
    auto sent = children();
    ASSERT_TRUE(sent.ok()) << sent.text();
    EXPECT_EQ(sent.done_count(), 1u);
    EXPECT_EQ(read_bytes(order / "album/cr3/IMG_0001.CR3"), "raw");
    EXPECT_EQ(read_bytes(order / "album/cr3/IMG_0001.JPG"), "jpg");
    EXPECT_EQ(read_bytes(order / "album/cr3/IMG_9.CR3"), "other");
    // The JPG folder is made even though nothing in this list goes there.
    EXPECT_TRUE(fs::is_directory(order / "album/jpg"));
    EXPECT_EQ(sent.logs(),
              std::vector<std::string>{"Нет файла-источника (пропускаем): " +
                                       (order / "capturedphotos/Demo/cr3/IMG_0002.*").string()});
    EXPECT_EQ(sent.text(),
              "Копирование завершено: файлов скопировано — 3, отсутствующих источников — 1.\nRAW "
              "лежат в album\\cr3");
    // The total counts all six elements, usable or not.
    EXPECT_EQ(sent.progress(), (Progress{{0, 6}}));  // the last element is skipped
    EXPECT_EQ(services.site.requests_to("/api/5/copyfiles")[0].header("authorization"),
              "Bearer tok-5");
}

TEST_F(CopyOpsTest, ChildrenProgressEveryTwentyAndAtTheEnd) {
    json list = json::array();
    // 45 entries give two full twenties and a remainder of five, so both the regular reports and
    // the closing one are seen.
    for (int i = 1; i <= 45; ++i) {
        const std::string name = fmt::format("IMG_{:04}.CR3", i);
        write_bytes(demo(name), "r");
        list.push_back({{"src", "capturedphotos/Demo/cr3/" + name}, {"dst", "album/cr3/" + name}});
    }
    children_list(list);
    EXPECT_EQ(children().progress(), (Progress{{0, 45}, {20, 45}, {40, 45}, {45, 45}}));

    // With the last source gone, the closing {45, 45} is not sent, and the reports stop at 40. The
    // 44 files copied by the first run count towards progress again.
    fs::remove(demo("IMG_0045.CR3"));
    EXPECT_EQ(children().progress(), (Progress{{0, 45}, {20, 45}, {40, 45}}));
}

TEST_F(CopyOpsTest, RepliesThatAreNoListAndFailures) {
    // An object instead of an array is treated as nothing to copy: the step ends well, with a text
    // saying that no list came.
    children_list(json::object());
    teachers_list(json::object());
    EXPECT_EQ(children().text(), "Сервер не вернул список копирования (пусто?).");
    EXPECT_TRUE(children().ok());
    EXPECT_EQ(teachers().text(), "Сервер не вернул список (пусто?).");

    // An empty array is a real list and gets a different text from a reply that is no list. No
    // album folder is created for it.
    teachers_list(json::array());
    auto empty = teachers();
    EXPECT_TRUE(empty.ok());
    EXPECT_EQ(empty.text(), "Учителя без фото: копировать нечего.");
    EXPECT_FALSE(fs::exists(order / "album"));

    // Setting the same address again replaces the earlier reply. The failure text joins the
    // request's name, the status and the server's own "error" field.
    services.site.route("GET", "/api/5/copyfiles", Reply::json(R"({"error":"сбой"})", 500));
    auto failed = children();
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.text(), "copyfiles: сервер ответил 500: сбой");

    // Without a token the step reports an expired session and asks for a new login, in place of
    // the empty-list text seen just above.
    client->clear_token();
    EXPECT_EQ(teachers().text(), "copyfilessotr: сессия истекла — нужно войти заново");
}

TEST_F(CopyOpsTest, HostileEntriesWriteNothingOutsideTheOrder) {
    const fs::path outside = base.path() / "outside";
    fs::create_directories(outside);
    write_bytes(outside / "secret.txt", "secret");
    write_bytes(demo("IMG_1.CR3"), "raw");
    fs::create_directories(order / "album");
    // A link inside album that leads out of the order: a path through it looks harmless as text,
    // so the target has to be checked with links resolved.
    fs::create_directory_symlink(outside, order / "album" / "link");
    // The first entry climbs out through src and the last through "path". The other four have a
    // good source but a bad destination: climbing up, a drive letter, a link, and a new folder
    // behind that link.
    children_list(json::array({
        {{"src", "../outside/secret.txt"}, {"dst", "album/cr3/stolen.txt"}},
        {{"src", "capturedphotos/Demo/cr3/IMG_1.CR3"}, {"dst", "../../escaped.jpg"}},
        {{"src", "capturedphotos/Demo/cr3/IMG_1.CR3"}, {"dst", "C:/Windows/x.jpg"}},
        {{"src", "capturedphotos/Demo/cr3/IMG_1.CR3"}, {"dst", "album/link/written.jpg"}},
        {{"src", "capturedphotos/Demo/cr3/IMG_1.CR3"}, {"dst", "album/link/new/deeper.jpg"}},
        {{"src", "capturedphotos/Demo/cr3/IMG_1.CR3"},
         {"dst", "album/cr3/IMG_1.jpg"},
         {"path", "../.."}},
    }));
    auto sent = children();
    ASSERT_TRUE(sent.ok()) << sent.text();
    EXPECT_FALSE(fs::exists(order / "album/cr3/stolen.txt"));
    // The name ends in .CR3 because a target takes its source's extension; looking for escaped.jpg
    // would prove nothing.
    EXPECT_FALSE(fs::exists(base.path() / "escaped.CR3"));
    EXPECT_FALSE(fs::exists(base.path() / "orders" / "escaped.CR3"));
    // One entry is secret.txt itself, so neither written.jpg nor the folder "new" came through the
    // link.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    // Refused sources count as missing, which gives two. The four refused destinations appear in
    // neither number, yet the log has a line for all six entries.
    EXPECT_TRUE(sent.text().find("скопировано — 0, отсутствующих источников — 2") !=
                std::string::npos)
        << sent.text();
    EXPECT_EQ(sent.logs().size(), 6u);
}

// The shoot's originals and the order's descriptor are never written by a copy list, however
// the destination is spelled; the entries after a refused one are copied as usual.
TEST_F(CopyOpsTest, TheShootAndAlbumInfoAreNeverCopyDestinations) {
    write_bytes(order / "album.info", R"({"id":5})");
    write_bytes(demo("IMG_0001.CR3"), "original 1");
    write_bytes(demo("IMG_0004.CR3"), "original 4");
    write_bytes(order / "capturedphotos/Demo/jpg/IMG_0001.jpg", "original jpg");
    write_bytes(order / "album/cr3/other.CR3", "other");
    write_bytes(order / "album/cr3/A.info", "not a descriptor");
    // A second way into the shoot that does not contain its name, so comparing the destination's
    // text would not be enough.
    fs::create_directory_symlink(order / "capturedphotos", order / "album" / "shoot");
    // A snapshot of the whole shoot, compared after the run to catch changed, added and removed
    // files alike.
    const auto shoot_before = files_below(order / "capturedphotos");
    // Five entries aim at the shoot: plainly, with backslashes, in other letter case, through ".."
    // and through the link. The first would land on IMG_0001.CR3, an original, once it has the
    // source's extension. Two more aim at album.info, and the last is an ordinary copy that must
    // still succeed after seven refusals.
    children_list(json::array({
        {{"src", "album/cr3/other.CR3"}, {"dst", "capturedphotos/Demo/cr3/IMG_0001.jpg"}},
        {{"src", "album/cr3/other.CR3"}, {"dst", "capturedphotos\\Demo\\cr3\\IMG_0004.CR3"}},
        {{"src", "album/cr3/other.CR3"}, {"dst", "CapturedPhotos/Demo/jpg/IMG_0001.jpg"}},
        {{"src", "album/cr3/other.CR3"}, {"dst", "album/../capturedphotos/New/x.jpg"}},
        {{"src", "album/cr3/other.CR3"}, {"dst", "album/shoot/Demo/cr3/IMG_0001.CR3"}},
        {{"src", "album/cr3/A.info"}, {"dst", "album.info"}},
        {{"src", "album/cr3/A.info"}, {"dst", "./album.jpg"}},  // the source's extension: .info
        {{"src", "capturedphotos/Demo/cr3/IMG_0001.*"}, {"dst", "album/cr3/IMG_0001.jpg"}},
    }));
    auto sent = children();
    ASSERT_TRUE(sent.ok()) << sent.text();
    EXPECT_EQ(files_below(order / "capturedphotos"), shoot_before);
    EXPECT_FALSE(fs::exists(order / "capturedphotos" / "New"));
    EXPECT_EQ(read_bytes(order / "album.info"), R"({"id":5})");
    EXPECT_EQ(read_bytes(order / "album/cr3/IMG_0001.CR3"), "original 1");
    EXPECT_EQ(sent.text(),
              "Копирование завершено: файлов скопировано — 1, отсутствующих источников — 0.\nRAW "
              "лежат в album\\cr3");
    const auto logs = sent.logs();
    // Five refusals for the shoot and two for album.info, in list order; the good entry adds no
    // line.
    ASSERT_EQ(logs.size(), 7u);
    const std::string other = (order / "album/cr3/other.CR3").string();
    EXPECT_TRUE(logs[0].starts_with("Ошибка копирования " + other +
                                    ": в папку съёмки capturedphotos копировать нельзя — там "
                                    "оригиналы ("))
        << logs[0];
    for (std::size_t i = 1; i < 5; ++i)
        EXPECT_NE(logs[i].find("в папку съёмки capturedphotos копировать нельзя"),
                  std::string::npos)
            << logs[i];
    for (std::size_t i = 5; i < 7; ++i)
        EXPECT_NE(logs[i].find("album.info заказа не перезаписывается"), std::string::npos)
            << logs[i];
}

TEST_F(CopyOpsTest, TeachersTakeSourcesFromTheOrderTheyName) {
    const fs::path sibling_a = base.path() / "orders" / "a_order";
    const fs::path sibling_b = base.path() / "orders" / "b_order";
    // An id may be a number or text: 123, "123" and "+77" are all understood. Orders a and b both
    // claim 123, and the file from a_order is the one expected. The broken descriptor in d_broken
    // must not stop the search.
    write_bytes(sibling_a / "album.info", R"({"id":123,"title":"A"})");
    write_bytes(sibling_b / "album.info", R"({"id":"123"})");
    write_bytes(base.path() / "orders" / "c_order" / "album.info", R"({"id":"+77"})");
    write_bytes(base.path() / "orders" / "d_broken" / "album.info", "{not json");
    write_bytes(order / "album.info", R"({"id":5})");
    write_bytes(sibling_a / "capturedphotos/Demo/cr3/T1.CR3", "from a");
    write_bytes(sibling_b / "capturedphotos/Demo/cr3/T1.CR3", "from b");
    write_bytes(base.path() / "orders/c_order/t/T2.NEF", "from c");
    write_bytes(demo("T3.CR3"), "own");
    // Aid 123 leads to a_order, 77 to c_order and 5 to the active order itself. The text "999" is
    // not taken as an aid, so that source comes from the active order, while the number 999 finds
    // no order and is logged and counted as missing.
    teachers_list(json::array({
        {{"src", "capturedphotos/Demo/cr3/T1.*"},
         {"dst", "album/cr3/Петрова А.В.jpg"},
         {"aid", 123}},
        {{"src", "t/T2.*"}, {"dst", "album/cr3/Петрова А.С.jpg"}, {"aid", 77}},
        {{"src", "capturedphotos/Demo/cr3/T3.*"}, {"dst", "album/cr3/Own.jpg"}, {"aid", 5}},
        {{"src", "capturedphotos/Demo/cr3/T3.*"}, {"dst", "album/cr3/Text.jpg"}, {"aid", "999"}},
        {{"src", "x/T9.*"}, {"dst", "album/cr3/Lost.jpg"}, {"aid", 999}},
    }));
    auto sent = teachers();
    ASSERT_TRUE(sent.ok()) << sent.text();
    // The two names differ only after their first dot, so both files must exist side by side, each
    // with its own source's extension.
    EXPECT_EQ(read_bytes(order / "album/cr3/Петрова А.В.CR3"), "from a");
    EXPECT_EQ(read_bytes(order / "album/cr3/Петрова А.С.NEF"), "from c");
    EXPECT_EQ(read_bytes(order / "album/cr3/Own.CR3"), "own");
    EXPECT_EQ(read_bytes(order / "album/cr3/Text.CR3"), "own");  // a text aid is no aid
    EXPECT_TRUE(sent.logged("Каталог заказа 999 не найден рядом с активным — пропускаю x/T9.*"));
    EXPECT_EQ(sent.text(),
              "Копирование завершено: файлов — 4, отсутствующих — 1.\nRAW учителей лежат в "
              "album\\cr3");
    // Teachers' progress is reported per entry rather than every twenty. The last entry is
    // skipped, so {5, 5} does not appear.
    EXPECT_EQ(sent.progress(), (Progress{{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}}));
}

TEST_F(CopyOpsTest, DesktopChildrenTaskRunsUnderTheLock) {
    write_bytes(demo("IMG_1.CR3"), "raw");
    children_list(json::array(
        {{{"src", "capturedphotos/Demo/cr3/IMG_1.CR3"}, {"dst", "album/cr3/IMG_1.CR3"}}}));
    // The client is moved into the shared holder, so the fixture's own pointer must not be used
    // after this.
    auto shared = api::make_shared_api_client(std::move(client));
    std::atomic<bool> lock_was_free{false};
    // The probe runs while the list is being requested. If try_lock succeeds, nobody held the
    // mutex during the request; it is released at once so that the step is not left blocked.
    services.site.on_request([&](const standin::RecordedRequest&) {
        if (shared->mutex.try_lock()) {
            lock_was_free = true;
            shared->mutex.unlock();
        }
    });
    auto sent = test::run_op([&](const OpSender& s) {
        op_task_copy_children(shared, {order, ALBUM}, s);
    });
    EXPECT_TRUE(sent.ok()) << sent.text();
    // The flag must still be false at the end: one request made without the lock would have set
    // it.
    EXPECT_FALSE(lock_was_free.load());
    EXPECT_EQ(read_bytes(order / "album/cr3/IMG_1.CR3"), "raw");
}

}  // namespace
}  // namespace kev::ops::files
