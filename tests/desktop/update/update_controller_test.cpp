// The update flow over fake shell hooks: log lines, the offer, waiting for a running
// operation, the download and the install hand-off.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QTest>

#include <gtest/gtest.h>

#include "desktop/update/update_controller.h"
#include "standin/standin.h"
#include "support/temp_dir.h"
#include "util/digest.h"
#include "util/file_io.h"

namespace fs = std::filesystem;
using namespace kev::desktop::update;
using kev::standin::Reply;
using kev::standin::Server;

namespace {

// Drives one UpdateController through checks, offers and installs with every outside effect
// replaced by a recorder in the fixture. Replies come from a local server, the hooks append to
// log_, offers_ and started_ or count quits_, and the tests steer the flow through busy_ and the
// stored answer callbacks. Work goes on only while the event loop runs, so a test starts a check,
// waits with qWaitFor for a line or an offer, and then reads the records. The routes must be set
// before the check that asks for them.
struct Offer {
    std::string title, text, cancel, ok;
    std::function<void(bool)> answer;
};

class UpdateFlow : public ::testing::Test {
  protected:
    // make() builds its default location from the server's URL, so the server has to be running
    // before any test body.
    void SetUp() override { server_.start(); }

    // The hooks hold a bare this, so the controller must not call them after the fixture is gone.
    std::shared_ptr<UpdateController> make(const std::string& location = {}) {
        UpdateHooks hooks;
        hooks.log = [this](const std::string& t) { log_.push_back(t); };
        hooks.window_alive = [] { return true; };
        hooks.busy = [this] { return busy_; };
        hooks.confirm = [this](const std::string& title, const std::string& text,
                               const std::string& cancel, const std::string& ok,
                               std::function<void(bool)> answered) {
            // Only stores the callback: the test decides when the user answers, and may answer the
            // same offer twice.
            offers_.push_back({title, text, cancel, ok, std::move(answered)});
        };
        hooks.quit = [this] { ++quits_; };
        hooks.own_pid = [] { return 1L; };
        hooks.start_script = [this](const fs::path& script, const fs::path& download,
                                    const fs::path& program,
                                    long) -> kev::Result<void, std::string> {
            // Nothing is run; success is reported and the paths are kept in the order script,
            // download, program, which the tests read as [0], [1], [2].
            started_.push_back({script, download, program});
            return {};
        };
        UpdateTimings fast{20, 20, 30};
        UpdateSource source{location.empty() ? server_.url() + "/upd" : location, ""};
        return UpdateController::create(
            base_, [source] { return kev::Result<UpdateSource, std::string>(source); },
            std::move(hooks), fast);
    }

    // Runs the event loop until the line appears and gives false after ms milliseconds. The match
    // is on the whole line; lines with a variable ending are checked by prefix in the tests
    // themselves.
    bool wait_log(const std::string& line, int ms = 5000) {
        return QTest::qWaitFor([&] { return has(line); }, ms);
    }
    bool has(const std::string& line) const {
        for (const auto& l : log_) {
            if (l == line)
                return true;
        }
        return false;
    }

    Server server_;
    kev::testing::TempDir temp_{"kev-updflow"};
    // Initialised from temp_, so it must stay declared after it.
    fs::path base_ = temp_.path();
    std::vector<std::string> log_;
    std::vector<Offer> offers_;
    std::vector<std::vector<fs::path>> started_;
    bool busy_ = false;
    int quits_ = 0;
};

}  // namespace

TEST_F(UpdateFlow, CheckOutcomes) {
    struct Case {
        Reply reply;
        bool automatic;
        std::string line;
    };
    // The reply is trimmed before it is judged: "2.1.1\n" equals the installed 2.1.1, and a reply
    // of blanks alone counts as empty.
    const Case cases[] = {
        {Reply::text("2.1.1\n"), false, "Обновлений нет — установлена актуальная версия 2.1.1."},
        {Reply::text("  \n"), false, "Сервер прислал пустой номер версии — обновление пропускаю."},
    };
    for (const auto& c : cases) {
        server_.route("GET", "/upd/version.txt", c.reply);
        log_.clear();
        // The returned pointer dies with this statement, yet the outcome is awaited below: a
        // pending check must not depend on its caller holding the controller.
        make()->check_manual();
        // No wait comes first, so the opening line has to be logged before check_manual returns.
        EXPECT_EQ(log_.front(), "Проверяю обновления на сервере…");
        EXPECT_TRUE(wait_log(c.line)) << c.line;
        EXPECT_TRUE(offers_.empty());
    }
}

// A download killed in an earlier run (two of them, one after the other) left its temporary
// files; the next check, even one that finds no update, removes them.
TEST_F(UpdateFlow, CheckRemovesWhatKilledDownloadsLeft) {
    // The download's final name, kevrolin-client.update, with a leading dot, 16 hex digits and
    // .part around it.
    const fs::path parts[] = {base_ / ".kevrolin-client.update.00112233445566ff.part",
                              base_ / ".kevrolin-client.update.8899aabbccddeeff.part"};
    for (const auto& p : parts)
        ASSERT_TRUE(kev::fileio::write_file_atomic(p, std::string(70000, 'x')).ok());
    server_.route("GET", "/upd/version.txt", Reply::text("2.1.1\n"));
    make()->check_manual();
    ASSERT_TRUE(wait_log("Обновлений нет — установлена актуальная версия 2.1.1."));
    // Looked at without another wait: the leftovers must be gone by the time the outcome is
    // logged.
    for (const auto& p : parts)
        EXPECT_FALSE(fs::exists(p)) << p;
}

TEST_F(UpdateFlow, StartupCheckRunsOnceAndReportsAnUnreachableServer) {
    // Port 1 on loopback, where no listener is expected, stands for the unreachable server. The
    // pointer is kept because both calls must reach the same controller.
    auto ctl = make("http://127.0.0.1:1/upd");
    ctl->check_at_startup();
    ctl->check_at_startup();
    EXPECT_EQ(std::count(log_.begin(), log_.end(), "Проверяю обновления при запуске…"), 1);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return std::any_of(log_.begin(), log_.end(), [](const std::string& l) {
                // Only the prefix is fixed, since the network error's text follows it.
                return l.rfind("Автопроверка обновлений: сервер недоступен (сеть: ", 0) == 0;
            });
        },
        8000));
}

TEST_F(UpdateFlow, OfferDeclinedLogsTheCancellation) {
    // 2.0.0 is lower than the installed 2.1.1 and is still offered, so a differing version is
    // enough; it need not be newer.
    server_.route("GET", "/upd/version.txt", Reply::text("2.0.0"));
    make()->check_manual();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !offers_.empty(); }, 5000));
    const Offer& offer = offers_.front();
    EXPECT_EQ(offer.title, "Обновление программы");
    EXPECT_EQ(
        offer.text,
        "На сервере доступна версия 2.0.0 (у вас 2.1.1). Скачать и обновить программу? Приложение "
        "закроется, заменит файл и запустится уже обновлённым.");
    EXPECT_EQ(offer.cancel, "Позже");
    EXPECT_EQ(offer.ok, "Установить обновление");
    offer.answer(false);
    EXPECT_EQ(log_.back(), "⛏ «Обновление программы»: отменено пользователем.");
}

TEST_F(UpdateFlow, AcceptWhileBusyWaitsThenInstalls) {
    const std::string program = "new program bytes";
    server_.route("GET", "/upd/version.txt", Reply::text("2.2.0\n"));
    server_.route("GET", "/upd/kevrolin-client",
                  Reply::text(program, 200, "application/octet-stream"));
    server_.route("GET", "/upd/kevrolin-client.sha256",
                  Reply::text(kev::digest::sha256_hex(program) + "\n"));
    auto ctl = make();
    ctl->check_manual();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !offers_.empty(); }, 5000));
    // Set after the offer and before the answer: the controller has to ask busy() on acceptance,
    // not rely on what held during the check.
    busy_ = true;
    offers_.front().answer(true);
    EXPECT_EQ(
        log_.back(),
        "Идёт пакет обработки — обновление установится автоматически сразу после его завершения.");
    // A second acceptance while the first waits starts nothing of its own.
    offers_.front().answer(true);
    // Keeps the event loop running while busy_ is true, so a download that ignored it would have
    // time to reach the server.
    QTest::qWait(120);
    EXPECT_TRUE(server_.requests_to("/upd/kevrolin-client").empty());
    // Nothing tells the controller of this change; the install starts only because it asks busy()
    // again by itself.
    busy_ = false;
    ASSERT_TRUE(wait_log(
        "Версия 2.2.0 скачана. Приложение закрывается, файл заменится и запустится обновлённым."));
    EXPECT_TRUE(has("Пакет завершён — устанавливаю обновление."));
    EXPECT_TRUE(has("Скачиваю версию 2.2.0…"));
    // Two acceptances, one download and, below, one script start and one quit.
    EXPECT_EQ(server_.requests_to("/upd/kevrolin-client").size(), 1u);
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0][0], base_ / "kevrolin-update.sh");
    EXPECT_EQ(started_[0][1], base_ / "kevrolin-client.update");
    EXPECT_EQ(started_[0][2], base_ / "kevrolin-client");
    // The start_script hook writes nothing, so the script on disk is the controller's own work,
    // done before the hand-off.
    EXPECT_TRUE(fs::exists(base_ / "kevrolin-update.sh"));
    EXPECT_EQ(quits_, 1);
}

TEST_F(UpdateFlow, BadDigestKeepsTheProgramRunning) {
    server_.route("GET", "/upd/version.txt", Reply::text("2.2.0"));
    server_.route("GET", "/upd/kevrolin-client",
                  Reply::text("bytes", 200, "application/octet-stream"));
    // The right length for a SHA-256 in hex but not the digest of "bytes", so the comparison is
    // what fails.
    server_.route("GET", "/upd/kevrolin-client.sha256", Reply::text(std::string(64, 'f')));
    make()->check_manual();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !offers_.empty(); }, 5000));
    offers_.front().answer(true);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return log_.back().rfind("Скачивание обновления не удалось: Контрольная сумма", 0) == 0;
        },
        5000));
    EXPECT_NE(log_.back().find(". Программа не изменена."), std::string::npos);
    EXPECT_TRUE(started_.empty());
    EXPECT_EQ(quits_, 0);
    // The refused bytes must not remain under the name that the install script would be given.
    EXPECT_FALSE(fs::exists(base_ / "kevrolin-client.update"));
}
