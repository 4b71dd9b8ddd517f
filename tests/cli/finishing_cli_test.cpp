// exportjpg, uploadlayouts and prepareprint through the real program against the stand-in;
// the export starts the real Scribus.
#include <stdlib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "cli/cli_fixture.h"
#include "platform/child_process.h"
#include "standin/finishing_routes.h"
#include "support/files.h"
#include "support/images.h"

namespace kev::cli::test {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

class CliFinishing : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        // Scribus keeps its preferences below HOME: one home per test.
        fs::create_directories(base_ / "home");
        ::setenv("HOME", (base_ / "home").c_str(), 1);
        order_ = make_order(21, "order");
        set_setting("active_dir", order_.string());
    }
    fs::path order_;
};

TEST_F(CliFinishing, ExportjpgRunsScribusWithTheServicesScript) {
    fs::create_directories(order_ / "album" / "albumlayouts");
    write(order_ / "album" / "to_print" / "a" / "a-1.jpg", "old page");
    // Started without the fixture's limit on silent stretches: the program says nothing while
    // Scribus works, and on a busy machine that can take a while.
    platform::ChildCommand command{exe_.string(), {"op", "exportjpg"}, base_ / "cwd", {}, {}};

    // Nothing to render: the run clears the old pages and then fails, saying so.
    standin::serve_export_script(svc_.site, standin::scribus_export_script());
    auto empty = platform::run_child(command);
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_NE(empty->exit_code, 0) << empty->out;
    EXPECT_NE(empty->out.find("Удалено старых JPG: 1.\nЗапускаю Scribus (headless)… это может "
                              "занять несколько минут.\n"),
              std::string::npos)
        << empty->out;
    EXPECT_NE((empty->out + empty->err).find("Scribus отработал, но не создал ни одной страницы"),
              std::string::npos)
        << empty->out << empty->err;

    // A script that writes a page, as the service's does for each layout.
    const fs::path made = base_ / "made.jpg";
    write(made, kev::testing::tiny_jpeg(16, 8));
    standin::serve_export_script(
        svc_.site,
        "import os, shutil\nout = os.path.join(os.environ['scr_path'], 'to_print', "
        "'a')\nos.makedirs(out, exist_ok=True)\nshutil.copy('" +
            made.string() + "', os.path.join(out, 'a-1.jpg'))\n");
    auto run = platform::run_child(command);
    ASSERT_TRUE(run) << run.error().message();
    const auto& r = *run;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Удалено старых JPG: 0.\nЗапускаю Scribus (headless)…"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Экспорт завершён: 1 JPG в album\\to_print."), std::string::npos) << r.out;
    EXPECT_EQ(kev::testing::read_bytes(order_ / "album" / "to_print" / "a" / "a-1.jpg"),
              kev::testing::tiny_jpeg(16, 8));
    EXPECT_FALSE(fs::exists(base_ / "scribus_export.py"));
    ASSERT_EQ(svc_.site.requests_to("/api/getsc").size(), 2u);
}

TEST_F(CliFinishing, UploadlayoutsAndPrepareprintWorkOnTheExportedPages) {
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
    EXPECT_EQ(body["files"][0]["name"], "p-1.webp");
    EXPECT_EQ(body["files"][1]["name"], "p-2.webp");

    auto kit = run({"op", "prepareprint"});
    EXPECT_EQ(kit.exit_code, 0) << kit.err;
    EXPECT_NE(kit.out.find("Комплект для печати: 2 файла в 1 группе."), std::string::npos)
        << kit.out;
    const fs::path group = order_ / "album" / "!ready_to_print" / "glossy" / "2";
    EXPECT_TRUE(fs::exists(group / "001-01.jpg"));
    EXPECT_TRUE(fs::exists(group / "001-02.jpg"));
}

}  // namespace
}  // namespace kev::cli::test
