// An upload killed while the service is still storing a chunk: the next upload, run at once,
// sends no photo of that chunk a second time. The kill is a real one: the first upload runs
// in a child process of this test program, which is killed once its chunk has arrived.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "files_test_support.h"
#include "ops/files/chunk_in_flight.h"
#include "ops/files/copy_lock.h"
#include "ops/files/upload.h"
#include "standin/photo_store.h"
#include "support/time_scale.h"

extern char** environ;

namespace kev::ops::files {
namespace {

namespace fs = std::filesystem;
using standin::PhotoStore;
using test::write_bytes;
using Fault = PhotoStore::ChunkFault;

constexpr const char* CHILD_BASE = "KEV_UPLOAD_CHILD_BASE";
constexpr const char* CHILD_ORDER = "KEV_UPLOAD_CHILD_ORDER";
constexpr std::uint64_t ALBUM = 5;

// The child's side: one upload of the order the parent names, waiting long for each reply.
TEST(UploadChild, DISABLED_Run) {
    const char* base = std::getenv(CHILD_BASE);
    const char* order = std::getenv(CHILD_ORDER);
    if (base == nullptr || order == nullptr)
        GTEST_SKIP() << "run by UploadKillTest only";
    auto config = api::load_config(base);
    ASSERT_TRUE(config.ok());
    api::ClientTimeouts timeouts;
    timeouts.request = std::chrono::seconds(120);
    auto client = api::ApiClient::create(base, config.value(), timeouts);
    client->set_token("tok-5");
    test::run_op([&](const OpSender& s) { upload_photos(*client, {order, ALBUM}, s); });
}

class UploadKillTest : public test::ServiceFixture {
  protected:
    std::set<std::string> make_photos() const {
        std::set<std::string> keys;
        for (int i = 0; i < 60; ++i) {
            const std::string name = fmt::format("IMG_{:04}.webp", i);
            write_bytes(order / "capturedphotos/S/to_site/photos" / name,
                        std::string(100, static_cast<char>('a' + i % 26)));
            keys.insert("S/to_site/photos/" + name);
        }
        return keys;
    }

    // Starts the child's upload and kills it once its first chunk reached the service.
    void upload_killed_at_the_first_chunk(const PhotoStore& store) {
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        std::vector<std::string> args{self, "--gtest_filter=UploadChild.DISABLED_Run",
                                      "--gtest_also_run_disabled_tests"};
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            env.emplace_back(*e);
        env.push_back(std::string(CHILD_BASE) + "=" + base.path().string());
        env.push_back(std::string(CHILD_ORDER) + "=" + order.string());
        auto pointers = [](std::vector<std::string>& texts) {
            std::vector<char*> out;
            for (auto& t : texts)
                out.push_back(t.data());
            out.push_back(nullptr);
            return out;
        };
        auto argv = pointers(args);
        auto envp = pointers(env);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (store.chunk_requests() < 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_EQ(store.chunk_requests(), 1);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the upload ended before it was killed";
    }

    // The rerun's clock moves only while it waits for the list, every 10 s of it at once.
    test::Sent upload() {
        return test::run_op([&](const OpSender& s) {
            upload_photos(*client, {order, ALBUM}, s, clock.settle());
        });
    }
    test::SteppedClock clock;
};

TEST_F(UploadKillTest, AKillWhileTheServiceStoresAChunkSendsNoPhotoTwice) {
    struct Case {
        const char* label;
        Fault fault;
        int stored_at_list;  // of those asked after the chunk came
        std::string text;    // the upload's right after the kill
        std::string line;
    };
    const Case cases[] = {
        // The child asked the list once; the next upload's first list still lacks the chunk,
        // the one it asks again has it.
        {"the service stores the chunk while the next upload asks its list",
         Fault::StoreAtLaterListThenHang, 2, "Загрузка завершена: отправлено 10 фото.",
         "Сервер сохранил все 50 фото того чанка."},
        // Listed only at the sixth list: some 50 s after the chunk left, the list being asked
        // every 10 s.
        {"the service stores the chunk about 45 s late", Fault::StoreAtLaterListThenHang, 6,
         "Загрузка завершена: отправлено 10 фото.", "Сервер сохранил все 50 фото того чанка."},
        {"the chunk never stored", Fault::Hang, 2, "Загрузка завершена: отправлено 60 фото.",
         "Сервер не сохранил фото того чанка — отправлю их (50)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PhotoStore store(services, ALBUM);
        clock = {};
        fs::remove_all(order);
        fs::create_directories(order);
        const auto keys = make_photos();
        store.fault_on(1, c.fault);
        store.store_at_later_list(c.stored_at_list);

        upload_killed_at_the_first_chunk(store);
        ASSERT_EQ(chunk_in_flight(order).value_or(ChunkInFlight{}).keys.size(), 50u);

        const auto rerun = upload();
        EXPECT_EQ(rerun.text(), c.text);
        EXPECT_TRUE(rerun.logged(
            "Прошлая загрузка не дождалась ответа на чанк из 50 фото — сверяю со списком "
            "сервера, чтобы не отправить их дважды…"))
            << ::testing::PrintToString(rerun.logs());
        EXPECT_TRUE(rerun.logged(c.line)) << ::testing::PrintToString(rerun.logs());
        const auto third = upload();
        EXPECT_EQ(third.text(), "Все фото уже загружены на сервер.");

        EXPECT_EQ(store.received_twice(), std::vector<std::string>{});
        EXPECT_EQ(store.stored(), keys);
        EXPECT_FALSE(chunk_in_flight(order).has_value());
        EXPECT_FALSE(fs::exists(order / CHUNK_IN_FLIGHT_NAME));
    }
}

// What a killed upload left of its notes goes at the next upload, unless a copy of the order
// runs, whose workbook may be the file being written there.
TEST_F(UploadKillTest, StaleTemporariesOfTheOrderFolderGo) {
    PhotoStore store(services, ALBUM);
    const fs::path stale = order / ".kev-0123456789abcdef.tmp";
    for (bool copy_runs : {true, false}) {
        SCOPED_TRACE(copy_runs);
        {
            std::optional<CopyRunLock> copy;
            if (copy_runs)
                copy.emplace(order);
            write_bytes(stale, "partial");
            EXPECT_EQ(upload().text(), "Все фото уже загружены на сервер.");
        }
        EXPECT_EQ(fs::exists(stale), copy_runs);
    }
}

}  // namespace
}  // namespace kev::ops::files
