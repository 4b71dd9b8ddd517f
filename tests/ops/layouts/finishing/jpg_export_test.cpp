// The JPG export: the script fetched from the service, the old pages cleared, Scribus run for
// real (headless) and its outcome judged from the exit code and the output.
#include "ops/layouts/jpg_export.h"

#include <stdlib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "files_test_support.h"
#include "ops/photos/fixtures.h"
#include "scribus_layouts.h"
#include "standin/finishing_routes.h"
#include "support/scoped_env.h"

namespace kev::ops::layouts {
namespace {

namespace fs = std::filesystem;
using ops::test::read_bytes;
using ops::test::run_op;
using ops::test::Sent;
using ops::test::write_bytes;

// The log line that comes before Scribus starts. The tests compare whole log lists, so it stands
// first wherever Scribus ran, and its absence shows that a run stopped earlier.
constexpr const char* kRunLog = "Запускаю Scribus (headless)… это может занять несколько минут.";

class JpgExport : public ops::test::ServiceFixture {
  protected:
    void SetUp() override {
        test::use_private_home(base.path() / "home");
        // Absolute, because the tests build from it the start of the path sent to the service and
        // the exact path named in the link message; a relative one would match neither.
        album = fs::absolute(order / "album");
        // An export without this folder ends before it asks for the script, so it has to exist
        // even in tests that put no layout in it.
        fs::create_directories(album / "albumlayouts");
    }
    // Safe to call several times in one test: each call returns its own messages, while the files
    // and the recorded requests carry over from run to run.
    Sent run_export() {
        return run_op(
            [&](const OpSender& s) { export_layouts_to_jpg(*client, order, base.path(), s); });
    }
    fs::path album;
};

TEST_F(JpgExport, RealScribusRendersEachPageOfAScribusMadeLayout) {
    const fs::path image = base.path() / "portrait.jpg";
    write_bytes(image, photos::test::jpeg_of(photos::test::make_pattern(320, 240)));
    const fs::path sla = album / "albumlayouts" / "Иванова Анна_15_3.sla";
    // The helper returns its error as text, so comparing with an empty string stops the test here
    // and prints what went wrong.
    ASSERT_EQ(test::make_layout_with_scribus(sla, image, 3, base.path()), "");
    // Old pages at any depth go, in either spelling; other files and the folders stay.
    write_bytes(album / "to_print" / "old" / "deep" / "a-1.jpeg", "old");
    // Together with a-1.jpeg this makes the two deletions logged below: the extension is matched
    // whatever its case, both directly in to_print and in nested folders.
    write_bytes(album / "to_print" / "b-2.JPG", "old");
    write_bytes(album / "to_print" / "notes.txt", "keep");
    standin::serve_export_script(services.site, standin::scribus_export_script());

    const Sent sent = run_export();

    // The order matters: the line for the finished layout comes before the one for the deletion,
    // since old pages go only once the new ones are rendered. An extra line would fail the
    // comparison too.
    EXPECT_EQ(sent.logs(),
              (std::vector<std::string>{kRunLog, "Готов макет Иванова Анна_15_3: 3 стр.",
                                        "Удалено старых JPG: 2."}));
    const auto progress = sent.progress();
    // Stops the test here, as front() and back() on an empty list are undefined.
    ASSERT_FALSE(progress.empty());
    // The first report already knows the total, 0 of 3, before a page is done, and the last is 3
    // of 3. The steps between are not checked.
    EXPECT_EQ(progress.front(), (std::pair<std::uint64_t, std::uint64_t>{0, 3}));
    EXPECT_EQ(progress.back(), (std::pair<std::uint64_t, std::uint64_t>{3, 3}));
    ASSERT_TRUE(sent.ok()) << sent.text();
    EXPECT_EQ(sent.text(),
              "Экспорт завершён: 3 JPG в album\\to_print. Дальше — «Загрузить готовые альбомы на "
              "сервер».");
    const fs::path pages = album / "to_print" / "Иванова Анна_15_3";
    // Pages are numbered from 1 and named after their layout, in a folder of the same name.
    for (int n = 1; n <= 3; ++n) {
        const std::string page =
            read_bytes(pages / ("Иванова Анна_15_3-" + std::to_string(n) + ".jpg"));
        ASSERT_GT(page.size(), 1000u) << n;
        // The three bytes a JPEG file starts with: the page is a picture, and not an empty file or
        // an error text under a .jpg name.
        EXPECT_EQ(page.substr(0, 3), "\xFF\xD8\xFF") << n;
    }
    EXPECT_FALSE(fs::exists(album / "to_print" / "old" / "deep" / "a-1.jpeg"));
    EXPECT_TRUE(fs::is_directory(album / "to_print" / "old" / "deep"));
    EXPECT_EQ(read_bytes(album / "to_print" / "notes.txt"), "keep");
    EXPECT_FALSE(fs::exists(base.path() / "scribus_export.py"));

    // The script is told the run's own folder, which is gone once its pages have moved.
    const auto asked = services.site.requests_to("/api/getsc");
    ASSERT_EQ(asked.size(), 1u);
    const std::string told = nlohmann::json::parse(asked[0].body).at("path");
    // rfind with position 0 tests for a prefix: the run's folder lies directly in the album, and
    // the rest of its name is left open.
    EXPECT_EQ(told.rfind((album / ".kev-export-").string(), 0), 0u) << told;
    EXPECT_FALSE(fs::exists(told));
    EXPECT_EQ(asked[0].header("authorization"), "Bearer tok-5");
}

// One way for an export to fail: the Python source the service hands out and what the result must
// then say.
struct FailingScript {
    // Also becomes the last part of the test's name, where GoogleTest takes only letters, digits
    // and underscores.
    const char* name;
    const char* script;
    // The result's opening words, checked at position 0; the next field may stand anywhere in the
    // text.
    const char* starts_with;
    const char* holds;
    bool traceback_logged;  // the traceback itself goes to the log before the result
};

// GoogleTest finds this by argument lookup and prints the case by name; without it, it would dump
// the struct's bytes.
void PrintTo(const FailingScript& s, std::ostream* os) {
    *os << s.name;
}

class JpgExportFailure : public JpgExport, public ::testing::WithParamInterface<FailingScript> {};

// No layout is needed: albumlayouts exists but is empty, and each script fails on its own account.
TEST_P(JpgExportFailure, IsReportedFromExitCodeAndOutput) {
    standin::serve_export_script(services.site, GetParam().script);
    const Sent sent = run_export();
    ASSERT_EQ(sent.done_count(), 1u);
    ASSERT_FALSE(sent.ok());
    // A copy that can be changed: the traceback entry, if expected, is checked and popped, so that
    // in every case the run line alone must remain.
    auto logs = sent.logs();
    ASSERT_EQ(logs.size(), GetParam().traceback_logged ? 2u : 1u) << sent.text();
    if (GetParam().traceback_logged) {
        EXPECT_EQ(logs.back().rfind("Вывод скрипта экспорта:\nTraceback", 0), 0u) << logs.back();
        logs.pop_back();
    }
    EXPECT_EQ(logs, (std::vector<std::string>{kRunLog}));
    EXPECT_EQ(sent.text().rfind(GetParam().starts_with, 0), 0u) << sent.text();
    EXPECT_NE(sent.text().find(GetParam().holds), std::string::npos) << sent.text();
    EXPECT_FALSE(fs::exists(base.path() / "scribus_export.py"));
}

const std::string kTracebackTail =
    "\nЛишние .sla в album\\albumlayouts (кроме template*, vin*, grid* и <ФИО>_<uid>_<aid>.sla) "
    "удаляйте или переименовывайте.";

// The exit code is judged first, the output after it: exits_3 writes a traceback but is reported
// by its code, with none logged. In deep_traceback, range(40) makes f0 to f39, each calling the
// next, and f40 raises, so the exception's name comes after more than forty frames.
INSTANTIATE_TEST_SUITE_P(
    Scribus, JpgExportFailure,
    ::testing::Values(
        // Scribus still exits 0 after a script raised; the traceback on standard error tells,
        // and the result names the exception.
        FailingScript{"raises", "raise RuntimeError('layout broken')\n",
                      "Скрипт экспорта завершился с ошибкой: RuntimeError: layout broken\nЛишние "
                      ".sla в album\\albumlayouts",
                      "удаляйте или переименовывайте.", true},
        // A traceback longer than the log's cut: its last line still reaches the result.
        FailingScript{"deep_traceback",
                      "src = ''.join('def f%d():\\n    f%d()\\n' % (i, i + 1) for i in "
                      "range(40))\nsrc += 'def f40():\\n    raise ValueError(\"deep "
                      "failure\")\\n'\nexec(src)\nf0()\n",
                      "Скрипт экспорта завершился с ошибкой: ValueError: deep failure\n",
                      "удаляйте или переименовывайте.", true},
        FailingScript{"traceback_on_stdout",
                      "print('Traceback (most recent call last): printed by the script')\n",
                      "Скрипт экспорта завершился с ошибкой: Traceback (most recent call last): "
                      "printed by the script\nЛишние",
                      "удаляйте или переименовывайте.", true},
        // A non-zero exit is reported with its code even when the output holds a traceback.
        FailingScript{"exits_3",
                      "import os, sys\nsys.stderr.write('Traceback: not looked at\\n')\n"
                      "sys.stderr.flush()\nos._exit(3)\n",
                      "Scribus завершился с ошибкой (код 3). ",
                      "\nПроверьте, что макеты не повреждены.", false}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(JpgExport, ScribusMissingFromTheSearchPathTouchesNothing) {
    standin::serve_export_script(services.site, standin::scribus_export_script());
    write_bytes(album / "to_print" / "a" / "a-1.jpg", "old");
    // An existing but empty folder as the whole search path, so the lookup itself runs and finds
    // nothing.
    const fs::path empty_bin = base.path() / "bin";
    fs::create_directories(empty_bin);
    // The second run must answer the same, which shows that the first left nothing behind that
    // changes the outcome.
    for (int run = 1; run <= 2; ++run) {
        kev::testing::ScopedEnv env;
        env.set("PATH", empty_bin.string());
        const Sent sent = run_export();
        // The result is the only message: the run line is not logged when there is no program to
        // start.
        ASSERT_EQ(sent.messages.size(), 1u) << run << ": " << sent.text();
        // The program as it is called on this system.
        EXPECT_EQ(sent.text(),
                  "Scribus не найден (файл или папка не существует). Установите Scribus 1.5+ и "
                  "убедитесь, что scribus доступен в PATH.");
        EXPECT_FALSE(sent.ok());
    }
    // Looked for before the clean-up: the old pages stay and the service is not asked.
    EXPECT_EQ(read_bytes(album / "to_print" / "a" / "a-1.jpg"), "old");
    EXPECT_TRUE(services.site.requests_to("/api/getsc").empty());
    EXPECT_FALSE(fs::exists(base.path() / "scribus_export.py"));
}

TEST_F(JpgExport, AnExportThatLeavesNoPageIsAnErrorAndKeepsTheOldPages) {
    // No layout in album/albumlayouts: Scribus runs the script and renders nothing.
    write_bytes(album / "to_print" / "a" / "a-1.jpg", "old");
    // The same script that renders pages in the first test, so the missing layouts alone make the
    // difference.
    standin::serve_export_script(services.site, standin::scribus_export_script());
    for (int run = 1; run <= 2; ++run) {
        const Sent sent = run_export();
        // No deletion line, not even with a count of 0: the run ends before the clean-up is
        // reached.
        EXPECT_EQ(sent.logs(), (std::vector<std::string>{kRunLog})) << run;
        EXPECT_EQ(read_bytes(album / "to_print" / "a" / "a-1.jpg"), "old") << run;
        EXPECT_FALSE(sent.ok());
        EXPECT_EQ(sent.text(),
                  "Scribus отработал, но не создал ни одной страницы: в album\\to_print нет JPG. "
                  "Страницы делаются из макетов альбомов <ФИО>_<uid>_<aid>.sla в "
                  "album\\albumlayouts — сначала соберите их («Альбомы» в разделе «6. "
                  "Сборка»).");
    }
}

// A Cyrillic layout name with a space must survive from the script to the page files although the
// locale named in the environment does not exist.
TEST_F(JpgExport, ALocaleThatIsNotInstalledStillExportsEveryPage) {
    const fs::path image = base.path() / "portrait.jpg";
    write_bytes(image, photos::test::jpeg_of(photos::test::make_pattern(64, 48)));
    const fs::path sla = album / "albumlayouts" / "Петров Пётр_7_3.sla";
    // Made before the environment changes, so only the export runs under the missing locale.
    ASSERT_EQ(test::make_layout_with_scribus(sla, image, 2, base.path()), "");
    standin::serve_export_script(services.site, standin::scribus_export_script());
    kev::testing::ScopedEnv env;
    // LC_ALL and LC_CTYPE take precedence over LANG, so both are removed; otherwise a value set on
    // the machine would hide the missing locale.
    env.set("LC_ALL", std::nullopt);
    env.set("LC_CTYPE", std::nullopt);
    env.set("LANG", kev::testing::uninstalled_locale());
    // The second run clears the first one's pages and makes them again.
    for (const char* deleted : {"Удалено старых JPG: 0.", "Удалено старых JPG: 2."}) {
        const Sent sent = run_export();
        EXPECT_EQ(sent.logs(), (std::vector<std::string>{
                                   kRunLog, "Готов макет Петров Пётр_7_3: 2 стр.", deleted}));
        ASSERT_TRUE(sent.ok()) << sent.text();
        EXPECT_EQ(sent.text().rfind("Экспорт завершён: 2 JPG в album\\to_print.", 0), 0u)
            << sent.text();
        for (const char* page : {"Петров Пётр_7_3-1.jpg", "Петров Пётр_7_3-2.jpg"})
            EXPECT_EQ(read_bytes(album / "to_print" / "Петров Пётр_7_3" / page).substr(0, 3),
                      "\xFF\xD8\xFF")
                << page;
    }
}

// Two runs over one folder: the first would place a page through the link and is refused whole,
// the second stays clear of it and succeeds with the link still there.
TEST_F(JpgExport, PagesAreNeverMovedOrDeletedThroughALink) {
    const fs::path outside = base.path() / "outside";
    write_bytes(outside / "keep-1.jpg", "not the order's");
    fs::create_directories(album / "to_print");
    // A walk that followed this link would reach keep-1.jpg outside the order, to delete it as an
    // old page or to overwrite it with a new one.
    fs::create_directory_symlink(outside, album / "to_print" / "linked");
    write_bytes(album / "to_print" / "own-1.jpg", "old");
    const fs::path victim = base.path() / "victim.txt";
    write_bytes(victim, "keep");
    // A script written to this path would go through the link and overwrite victim.txt, which is
    // read again at the end.
    fs::create_symlink(victim, base.path() / "scribus_export.py");
    // Writes the pages it is given, each "new", into the folder it was told.
    const auto pages_at = [](const std::vector<std::string>& rels) {
        // Builds a Python list, for example ['own-2.jpg', ], where the trailing comma is allowed.
        // The names are pasted in unescaped, so they must hold no apostrophe.
        std::string script = "import os\nfor rel in [";
        for (const auto& r : rels)
            script += "'" + r + "', ";
        return script +
               "]:\n    p = os.path.join(os.environ['scr_path'], 'to_print', rel)\n"
               "    os.makedirs(os.path.dirname(p), exist_ok=True)\n"
               "    open(p, 'w').write('new')\n";
    };

    // own-1.jpg could be moved by itself, but the page behind the link stops the whole move: the
    // old own-1.jpg must still be there afterwards.
    standin::serve_export_script(services.site, pages_at({"own-1.jpg", "linked/keep-1.jpg"}));
    Sent sent = run_export();
    EXPECT_EQ(sent.text(), "Страницы не перенесены: " + (album / "to_print" / "linked").string() +
                               " — ссылка или файл, а не папка.");
    EXPECT_EQ(read_bytes(album / "to_print" / "own-1.jpg"), "old");

    standin::serve_export_script(services.site, pages_at({"own-2.jpg"}));
    sent = run_export();
    ASSERT_TRUE(sent.ok()) << sent.text();
    // One, for own-1.jpg: the picture behind the link is neither deleted nor counted. The old page
    // goes although no new one takes its name.
    EXPECT_EQ(sent.logs().back(), "Удалено старых JPG: 1.");
    EXPECT_EQ(read_bytes(album / "to_print" / "own-2.jpg"), "new");
    EXPECT_FALSE(fs::exists(album / "to_print" / "own-1.jpg"));
    EXPECT_EQ(read_bytes(victim), "keep");
    EXPECT_EQ(read_bytes(outside / "keep-1.jpg"), "not the order's");
}

// A printed line with the word Traceback makes the run fail and carries that line into the result,
// which is how the mode gets from inside Scribus to the test.
TEST_F(JpgExport, ScriptFileIsTheOwnersAlone) {
    // The script reports its own file's mode, so the check sees the file Scribus ran.
    standin::serve_export_script(
        services.site,
        "import os, sys, stat\n"
        "path = os.path.join(os.environ['scr_path'], 'scribus_export.py')\n"
        "mode = stat.S_IMODE(os.stat(path).st_mode)\n"
        "print('Traceback mode %o' % mode)\n");
    const Sent sent = run_export();
    EXPECT_NE(sent.text().find("Traceback mode 600\n"), std::string::npos) << sent.text();
}

// Three unusable answers: an error status, an object with an error but no error status, and a bare
// number. Each must end the run before the old page is touched.
TEST_F(JpgExport, NothingIsDeletedBeforeAUsableScriptArrives) {
    struct Case {
        standin::Reply reply;
        std::string text;
    };
    // Long enough to show the cut at 120 characters: {"error":" takes 10 of them, so 110 of the
    // 300 x's are left in the message.
    const std::string long_error(300, 'x');
    const std::vector<Case> cases = {
        {standin::Reply::json(R"({"error":"нет доступа"})", 500),
         "Не удалось получить скрипт экспорта: сервер ответил 500: нет доступа"},
        {standin::Reply::json(nlohmann::json{{"error", long_error}}.dump()),
         "getsc вернул неожиданный ответ: " + (R"({"error":")" + long_error).substr(0, 120)},
        {standin::Reply::json("42"), "getsc вернул неожиданный ответ: 42"},
    };
    write_bytes(album / "to_print" / "a" / "a-1.jpg", "old");
    for (const auto& c : cases) {
        services.site.route("POST", "/api/getsc", c.reply);
        const Sent sent = run_export();
        // A single message means the run line was not logged, so Scribus was not started.
        EXPECT_EQ(sent.messages.size(), 1u);
        EXPECT_EQ(sent.text(), c.text);
        EXPECT_FALSE(sent.ok());
    }
    EXPECT_EQ(read_bytes(album / "to_print" / "a" / "a-1.jpg"), "old");

    fs::remove_all(album / "albumlayouts");
    // Forgets the three requests made above, so that the empty list below speaks for the last run
    // alone: a missing layouts folder is noticed before the service is asked.
    services.site.clear_requests();
    const Sent none = run_export();
    EXPECT_EQ(none.text(), "Нет album\\albumlayouts — сначала соберите макеты.");
    EXPECT_TRUE(services.site.requests().empty());
}

}  // namespace
}  // namespace kev::ops::layouts
