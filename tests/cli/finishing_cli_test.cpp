// exportjpg, uploadlayouts and prepareprint through the real program against the stand-in;
// the export starts the real Scribus.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "cli/finishing_cli_fixture.h"
#include "platform/child_process.h"
#include "standin/finishing_routes.h"
#include "support/files.h"
#include "support/images.h"
#include "support/scoped_env.h"

extern char** environ;

namespace kev::cli::test {
namespace {

namespace fs = std::filesystem;

// The same command runs twice over one old page: a run that renders nothing must leave it, and a
// run that renders must replace it.
TEST_F(CliFinishing, ExportjpgRunsScribusWithTheServicesScript) {
    fs::create_directories(order_ / "album" / "albumlayouts");
    write(order_ / "album" / "to_print" / "a" / "a-1.jpg", "old page");
    // Started without the fixture's limit on silent stretches: the program says nothing while
    // Scribus works, and on a busy machine that can take a while.
    platform::ChildCommand command{exe_.string(), {"op", "exportjpg"}, base_ / "cwd", {}, {}};

    // Nothing to render: the run fails, saying so, and the old pages stay.
    standin::serve_export_script(svc_.site, standin::scribus_export_script());
    // The layouts folder exists but is empty, so Scribus starts and ends without a page. That has
    // to count as a failure, or the old pages would be lost to an empty result.
    auto empty = platform::run_child(command);
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_NE(empty->exit_code, 0) << empty->out;
    EXPECT_NE(empty->out.find("Запускаю Scribus (headless)… это может занять несколько минут.\n"),
              std::string::npos)
        << empty->out;
    EXPECT_EQ(kev::testing::read_bytes(order_ / "album" / "to_print" / "a" / "a-1.jpg"),
              "old page");
    // Both streams are joined because the test fixes the words and not which stream carries them.
    EXPECT_NE((empty->out + empty->err).find("Scribus отработал, но не создал ни одной страницы"),
              std::string::npos)
        << empty->out << empty->err;

    // A script that writes a page, as the service's does for each layout.
    const fs::path made = base_ / "made.jpg";
    // The page is made outside the order and the script just copies it, so the result can be
    // compared byte for byte.
    write(made, kev::testing::tiny_jpeg(16, 8));
    // The script takes its folder from scr_path and writes to to_print below it, so the program
    // decides where the pages land. This replaces the script served to the first run.
    standin::serve_export_script(
        svc_.site,
        "import os, shutil\nout = os.path.join(os.environ['scr_path'], 'to_print', "
        "'a')\nos.makedirs(out, exist_ok=True)\nshutil.copy('" +
            made.string() + "', os.path.join(out, 'a-1.jpg'))\n");
    auto run = platform::run_child(command);
    ASSERT_TRUE(run) << run.error().message();
    const auto& r = *run;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Запускаю Scribus (headless)…"), std::string::npos) << r.out;
    // The new page took the old one's place.
    EXPECT_NE(r.out.find("Удалено старых JPG: 1.\n"), std::string::npos) << r.out;
    // Messages show paths with a backslash, whatever separator the file system uses.
    EXPECT_NE(r.out.find("Экспорт завершён: 1 JPG в album\\to_print."), std::string::npos) << r.out;
    EXPECT_EQ(kev::testing::read_bytes(order_ / "album" / "to_print" / "a" / "a-1.jpg"),
              kev::testing::tiny_jpeg(16, 8));
    // The fetched script must not stay beside the program after the run.
    EXPECT_FALSE(fs::exists(base_ / "scribus_export.py"));
    // One request per run: the second run has to fetch the script again, or it would have used the
    // first one.
    ASSERT_EQ(svc_.site.requests_to("/api/getsc").size(), 2u);
}

// The folder name joins the description's fields: name_album 11А, user_id 7 and id_album 21 give
// 11А_7_21. The upload and the kit both rely on this match to find an album's pages.
TEST_F(CliFinishing, UploadlayoutsAndPrepareprintWorkOnTheExportedPages) {
    // Page 2 is written before page 1, so the order checked below cannot come from the order of
    // creation.
    write(order_ / "album" / "to_print" / "11А_7_21" / "p-2.jpg", kev::testing::tiny_jpeg(16, 8));
    write(order_ / "album" / "to_print" / "11А_7_21" / "p-1.jpg", kev::testing::tiny_jpeg(16, 8));
    write(order_ / "album" / "fiolist" / "11А" / "mount.json",
          R"({"name_album":"11А","paper":"glossy","pages":2,"user_id":7,"id_album":21})");
    standin::accept_finished_layouts(svc_.primary, 21);

    auto up = run({"op", "uploadlayouts"});
    EXPECT_EQ(up.exit_code, 0) << up.err;
    EXPECT_NE(up.out.find("11А_7_21: приняты 2 стр."), std::string::npos) << up.out;
    EXPECT_NE(up.out.find("Макеты загружены: 1 макет, 2 страницы."), std::string::npos) << up.out;
    const auto bodies = svc_.primary.requests_to("/api/21/ltoserver");
    ASSERT_EQ(bodies.size(), 1u);
    const auto body = nlohmann::json::parse(bodies[0].body);
    // Pages are listed by name and go out as WebP, so p-1.jpg is sent under the name p-1.webp.
    EXPECT_EQ(body["files"][0]["name"], "p-1.webp");
    EXPECT_EQ(body["files"][1]["name"], "p-2.webp");

    auto kit = run({"op", "prepareprint"});
    EXPECT_EQ(kit.exit_code, 0) << kit.err;
    EXPECT_NE(kit.out.find("Комплект для печати: 2 файла в 1 группе."), std::string::npos)
        << kit.out;
    // Kit groups are folders of paper and page count, here glossy and 2. File names carry the
    // album's number and then the page's, so 001-02 is page 2 of the first album.
    const fs::path group = order_ / "album" / "!ready_to_print" / "glossy" / "2";
    EXPECT_TRUE(fs::exists(group / "001-01.jpg"));
    EXPECT_TRUE(fs::exists(group / "001-02.jpg"));
}

// Two albums of two pages each, exported and once made into a kit; then each fault of the
// service's or of the exported pages, with the upload and the kit run on it.
class CliWholeOrder : public CliFinishing {
  public:
    // Public for the table's steps.
    static constexpr const char* FIRST = "11А выпуск 2027_77_4101";
    // Both names follow name, user and album id, matching what mount() writes. The first has
    // spaces and a year in it, so a name with blanks goes through the upload and the kit too.
    static constexpr const char* SECOND = "11Б_77_4102";
    fs::path to_print() const { return order_ / "album" / "to_print"; }
    fs::path kit() const { return order_ / "album" / "!ready_to_print"; }
    // Writes the description that to_print folders are matched against: 11Б with user 77 and album
    // 4102 belongs to 11Б_77_4102. Both albums share paper and page count, so they fall into one
    // kit group.
    void mount(const std::string& name, std::uint64_t id_album) {
        write(order_ / "album" / "fiolist" / name / "mount.json",
              nlohmann::json{{"name_album", name},
                             {"paper", "глянец"},
                             {"pages", 2},
                             {"user_id", 77},
                             {"id_album", id_album}}
                  .dump());
    }
    // The pages as an export of the given size leaves them.
    void export_pages(int width) {
        // Clears the folder first, or a page added by an earlier fault, such as p-3.jpg, would
        // carry over to the next row. The width tells one export from another, as it changes the
        // bytes of each page.
        fs::remove_all(to_print());
        for (const char* album : {FIRST, SECOND}) {
            for (int n = 1; n <= 2; ++n)
                write(to_print() / album / ("p-" + std::to_string(n) + ".jpg"),
                      kev::testing::tiny_jpeg(width, 8));
        }
    }
    // Maps each file's path inside the kit to its bytes, so comparing two maps shows a file added,
    // lost or changed. The kit folder must exist, since the iterator throws when it does not.
    std::map<std::string, std::string> kit_tree() const {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(kit())) {
            if (e.is_regular_file())
                out[fs::relative(e.path(), kit()).string()] = kev::testing::read_bytes(e.path());
        }
        return out;
    }
    // The titles of the albums the file servers were sent, in order.
    std::vector<std::string> received() const {
        std::vector<std::string> out;
        // The primary's requests come first and the reserve's after them, whatever the order in
        // time. A title sent to both servers is therefore listed twice.
        for (const auto* server : {&svc_.primary, &svc_.reserve}) {
            for (const auto& r : server->requests_to("/api/21/ltoserver"))
                out.push_back(nlohmann::json::parse(r.body).value("title", ""));
        }
        return out;
    }
};

// Each row starts from a good kit made of 16-wide pages, exports 24-wide ones, applies its fault,
// then runs the upload and the kit. A fault in the service's answer fails the upload but not the
// kit; missing or extra pages stop both.
TEST_F(CliWholeOrder, TheUploadAndTheKitAreDoneOnlyWhenEveryAlbumWentWhole) {
    using Answer = std::function<standin::Reply()>;
    struct Fault {
        const char* name;
        Answer first_album;                         // the service's answer to the first album
        std::function<void(CliWholeOrder&)> pages;  // what happened to the exported pages
        const char* says;                           // a part of the upload's error
        bool service;                               // a fault of the service's: the pages are whole
    };
    const auto ok = [] { return standin::Reply::json(R"(["OK"])"); };
    const auto none = [](CliWholeOrder&) {};
    // Page faults are reported with the album and its group, paper and page count, so the operator
    // can find the folder.
    const std::string second_pages = std::string(SECOND) + " (группа глянец\\2): ";
    const std::vector<Fault> faults = {
        {"502 with a page", [] { return standin::Reply::html(502); }, none,
         "11А выпуск 2027_77_4101: ошибка загрузки: сервер ответил 502: вместо ответа сервиса "
         "пришла HTML-страница шлюза — сервис за ним не ответил",
         true},
        {"500", [] { return standin::Reply::json(R"({"error":"внутренняя ошибка"})", 500); }, none,
         "11А выпуск 2027_77_4101: ошибка загрузки: сервер ответил 500: внутренняя ошибка", true},
        {"dropped connection",
         [] {
             standin::Reply r = standin::Reply::json(R"(["OK"])");
             // The body alone would be an acceptance. Cutting the connection partway through it
             // must still count as a failure.
             r.fault = standin::Fault::CloseMidBody;
             return r;
         },
         none, "11А выпуск 2027_77_4101: ошибка загрузки: ", true},
        {"refused reply", [] { return standin::Reply::json(R"({"status":"error"})"); }, none,
         R"(11А выпуск 2027_77_4101: сервер ответил unexpectedly: {"status":"error"})", true},
        {"album not exported", ok, [](CliWholeOrder& t) { fs::remove_all(t.to_print() / SECOND); },
         "0 страниц из 2 — выполните «Экспорт альбомов в JPG».", false},
        {"fewer pages", ok, [](CliWholeOrder& t) { fs::remove(t.to_print() / SECOND / "p-2.jpg"); },
         "1 страница из 2 — выполните «Экспорт альбомов в JPG».", false},
        {"more pages", ok,
         [](CliWholeOrder& t) {
             // A page too many is as wrong as one too few: the count has to equal the
             // description's 2.
             write(t.to_print() / SECOND / "p-3.jpg", kev::testing::tiny_jpeg(40, 8));
         },
         "3 страницы из 2 — выполните «Экспорт альбомов в JPG».", false},
    };
    mount("11А выпуск 2027", 4101);
    mount("11Б", 4102);
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        export_pages(16);
        fs::remove_all(kit());
        ASSERT_EQ(run({"op", "prepareprint"}).exit_code, 0);
        const auto earlier_kit = kit_tree();
        // Two albums of two pages make four files. Were this kit incomplete, comparing against it
        // later would prove little.
        ASSERT_EQ(earlier_kit.size(), 4u);

        // Pages of another width, so a kit rebuilt from them could not be mistaken for the earlier
        // one.
        export_pages(24);
        f.pages(*this);
        for (auto* server : {&svc_.primary, &svc_.reserve}) {
            // Requests add up over the rows, and received() should count this row's uploads only.
            server->clear_requests();
            // The title picks the answer: the first album gets the row's fault and the second is
            // accepted. Both servers answer alike, so falling back to the reserve does not hide
            // the fault.
            server->route("POST", "/api/21/ltoserver", [&](const standin::RecordedRequest& r) {
                return nlohmann::json::parse(r.body).value("title", "") == FIRST ? f.first_album()
                                                                                 : ok();
            });
        }

        const auto up = run({"op", "uploadlayouts"});
        EXPECT_NE(up.exit_code, 0) << up.out << up.err;
        const std::string said = up.out + up.err;
        EXPECT_NE(up.err.find(f.says), std::string::npos) << up.err;
        // A partial upload must not print either success line, for one album or for the whole
        // order, nor blame a missing order.
        EXPECT_EQ(said.find("макет загружен"), std::string::npos) << said;
        EXPECT_EQ(said.find("Макеты загружены"), std::string::npos) << said;
        EXPECT_EQ(said.find("заказа (или другой сущности) нет"), std::string::npos) << said;
        const auto got = received();
        if (f.service) {
            // Each album went (the dropped one perhaps to the reserve as well), and only the
            // second was accepted.
            EXPECT_GE(std::count(got.begin(), got.end(), FIRST), 1);
            EXPECT_EQ(std::count(got.begin(), got.end(), SECOND), 1);
            EXPECT_NE(up.err.find("Загружены не все макеты — сервер не принял 1 из 2:\n"),
                      std::string::npos)
                << up.err;
        } else {
            EXPECT_NE(up.err.find(second_pages + f.says), std::string::npos) << up.err;
            // Page counts are checked for the whole order before anything is sent, so even the
            // good first album stays unsent.
            EXPECT_TRUE(got.empty()) << got.size();
        }

        const auto kit_run = run({"op", "prepareprint"});
        if (f.service) {
            // The kit is local: a fault of the service's leaves it to be made whole.
            EXPECT_EQ(kit_run.exit_code, 0) << kit_run.err;
            EXPECT_NE(kit_run.out.find("Комплект для печати: 4 файла в 1 группе."),
                      std::string::npos)
                << kit_run.out;
            // 002-02 is the second album's second page. Comparing it with the new export shows the
            // kit was rebuilt and not left over from before the fault.
            EXPECT_EQ(kit_tree().at("глянец/2/002-02.jpg"),
                      kev::testing::read_bytes(to_print() / SECOND / "p-2.jpg"));
        } else {
            EXPECT_NE(kit_run.exit_code, 0) << kit_run.out;
            EXPECT_NE(kit_run.err.find("Комплект для печати не собран — "), std::string::npos)
                << kit_run.err;
            EXPECT_NE(kit_run.err.find(second_pages + f.says), std::string::npos) << kit_run.err;
            EXPECT_EQ(kit_run.out.find("Комплект для печати:"), std::string::npos) << kit_run.out;
            // A refused kit leaves the earlier one as it was, byte for byte, and does not clear it
            // or fill it halfway.
            EXPECT_EQ(kit_tree(), earlier_kit);
        }
    }
}

// The program started without waiting for it, both streams into one file.
class Started {
  public:
    // The file actions run in the child in the order they are added here. The output file is
    // opened before the change of folder, so a relative output path would be taken from the test's
    // own working folder.
    Started(const fs::path& exe, const std::vector<std::string>& args, const fs::path& cwd,
            const fs::path& output)
        : output_(output) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // Must follow the opening of 1, or errors would go to the test's own output. Sharing one
        // open file also shares its write position, so the streams do not overwrite each other.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        SpawnArgs argv(exe, args);
        // Passing environ hands the child the variables the test has set. On failure the id is
        // reset to -1, so the destructor signals nothing and the test can check pid().
        if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // A copy would kill and reap the same process a second time.
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
    // A check that gives up early leaves the program running; it is killed and then reaped so it
    // outlives neither the object nor the test.
    ~Started() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait();
        }
    }
    pid_t pid() const { return pid_; }
    // The exit code, or 128 + the signal that ended it.
    int wait() {
        // Blocks until the program ends, so call it once per start. Clearing the id afterwards
        // keeps the destructor from signalling a number the system may have given to another
        // process.
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        // A program ended by SIGINT, signal 2, gives 130.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string output() const { return kev::testing::read_bytes(output_); }

  private:
    fs::path output_;
    pid_t pid_ = -1;
};

// Asks first and looks at the clock after, so a condition that already holds passes whatever the
// limit. The steady clock keeps changes of the system time out of it.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Gone, or only waiting for whoever adopted it to reap it.
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No stat file to read means the process is gone altogether.
    if (!std::getline(stat, line))
        return true;
    // The program name stands in parentheses and may itself hold spaces or a ")", so the last one
    // marks its end.
    const auto close = line.rfind(')');
    // The state letter comes after the bracket and one space: in "42 (name) Z 1" it is two places
    // on from ")". Z is a process that has ended and is not yet reaped.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

class CliExportStops : public CliFinishing {
  protected:
    void SetUp() override {
        CliFinishing::SetUp();
        album_ = order_ / "album";
        pids_ = base_ / "scribus.pids";
        standin::install_standin_scribus(base_ / "bin");
        env_.set("PATH", (base_ / "bin").string() + ":" + ::getenv("PATH"));
        env_.set("KEV_STANDIN_PIDS", pids_.string());
        write(album_ / "fiolist" / "11А" / "a.jpg", "photo");
        write(album_ / "albumlayouts" / "11А_7_21.sla",
              standin::standin_layout(3, {"../fiolist/11А/a.jpg"}));
        standin::serve_export_script(svc_.site, "# the stand-in renders without it\n");
    }
    fs::path page(int n) const {
        return album_ / "to_print" / "11А_7_21" / ("11А_7_21-" + std::to_string(n) + ".jpg");
    }
    // The pages of runs that did not finish, wherever they are.
    std::size_t staged_pages() const {
        // Counts finished JPG files in the hidden export folders next to to_print, which is how
        // the test sees progress before anything is published.
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(album_)) {
            if (!e.path().filename().string().starts_with(".kev-export-"))
                continue;
            // The run makes and removes its folder while this looks: a folder gone is none.
            std::error_code ec;
            // The error code forms are used because the plain ones throw when a folder vanishes
            // mid-walk; an error just ends the count for that folder.
            for (fs::recursive_directory_iterator it(e.path() / "to_print", ec), end;
                 !ec && it != end; it.increment(ec))
                n += it->path().extension() == ".jpg";
        }
        return n;
    }
    std::vector<pid_t> scribus_pids() const {
        std::vector<pid_t> out;
        // A file not yet written reads as an empty list, so callers check for that before they
        // loop over the ids.
        std::ifstream in(pids_);
        for (long pid = 0; in >> pid;)
            out.push_back(static_cast<pid_t>(pid));
        return out;
    }
    fs::path album_;
    fs::path pids_;
    kev::testing::ScopedEnv env_;
};

// Rendering goes to a hidden folder first and reaches to_print only when complete. Each row
// interrupts the export after its first page, checks that the old pages stand, then runs a quick
// export that must clear the leftovers and finish.
TEST_F(CliExportStops, AStoppedExportEndsScribusKeepsTheOldPagesAndTheNextRunRendersAfresh) {
    struct Stop {
        const char* name;
        int signal;  // 0: a second export while the first runs
    };
    // SIGKILL cannot be caught, so in that row the program gets no chance to stop Scribus itself,
    // and Scribus must end all the same.
    const std::vector<Stop> stops = {
        {"SIGINT", SIGINT},   {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP},
        {"SIGKILL", SIGKILL}, {"second run", 0},
    };
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.name);
        for (int n = 1; n <= 3; ++n)
            write(page(n), "old " + std::to_string(n));
        // Leaves only this row's process ids to be read below.
        fs::remove(pids_);
        // One second a page keeps three pages going long enough to be stopped in between.
        env_.set("KEV_STANDIN_PAGE_SECONDS", "1");
        Started first(exe_, {"op", "exportjpg"}, base_ / "cwd", base_ / "first.out");
        ASSERT_GT(first.pid(), 0);
        // With one page staged the export is surely under way, and two more seconds of pages are
        // still to come.
        ASSERT_TRUE(within(std::chrono::seconds(30), [&] { return staged_pages() >= 1; }))
            << first.output();

        if (stop.signal != 0) {
            kill(first.pid(), stop.signal);
            // 128 and over says the signal itself ended the program, so whoever started it can
            // tell a stop from an ordinary failure.
            EXPECT_EQ(first.wait(), 128 + stop.signal);
            ASSERT_FALSE(scribus_pids().empty());
            for (const pid_t pid : scribus_pids())
                EXPECT_TRUE(within(std::chrono::seconds(3), [&] { return process_gone(pid); }))
                    << pid;
            // Nothing of the stopped run writes on.
            const std::size_t staged = staged_pages();
            // Longer than the one second a page takes, so a renderer still alive would have added
            // a page by now.
            std::this_thread::sleep_for(std::chrono::milliseconds(1300));
            EXPECT_EQ(staged_pages(), staged);
            for (int n = 1; n <= 3; ++n)
                EXPECT_EQ(kev::testing::read_bytes(page(n)), "old " + std::to_string(n)) << n;
        } else {
            const auto second = run({"op", "exportjpg"});
            EXPECT_NE(second.exit_code, 0);
            EXPECT_NE((second.out + second.err)
                          .find("По этому заказу уже выполняется задача «Экспорт альбомов в JPG» "
                                "— дождитесь её окончания."),
                      std::string::npos)
                << second.out << second.err;
            // One id means the refused run did not start Scribus, and the first run then finishes
            // undisturbed.
            EXPECT_EQ(scribus_pids().size(), 1u);
            EXPECT_EQ(first.wait(), 0) << first.output();
        }

        env_.set("KEV_STANDIN_PAGE_SECONDS", "0.05");
        const auto again = run({"op", "exportjpg"});
        EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
        // The two sides are compared as booleans: the notice must appear after a stop by signal
        // and must be absent after the refused second run, where the first export finished
        // properly.
        EXPECT_EQ(
            again.out.find("Прошлый экспорт JPG был прерван до конца: его страницы "
                           "отброшены, в album\\to_print остались прежние.") != std::string::npos,
            stop.signal != 0)
            << again.out;
        EXPECT_NE(again.out.find("Экспорт завершён: 3 JPG в album\\to_print."), std::string::npos)
            << again.out;
        for (int n = 1; n <= 3; ++n)
            EXPECT_EQ(kev::testing::read_bytes(page(n)), "11А_7_21 page " + std::to_string(n));
        EXPECT_FALSE(fs::exists(page(4)));
        // The next run also removes the stopped run's folder, so interrupted exports do not pile
        // up in the album.
        EXPECT_EQ(staged_pages(), 0u);
        // Compared by prefix, so a script left under a longer name is caught as well.
        for (const auto& e : fs::directory_iterator(base_))
            EXPECT_FALSE(e.path().filename().string().starts_with("scribus_export")) << e.path();
    }
}

}  // namespace
}  // namespace kev::cli::test
