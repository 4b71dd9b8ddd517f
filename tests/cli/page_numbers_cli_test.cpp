// Pages of one album whose names give one page number (a cover and a back, a copy saved as
// "-3-1" beside "-1"): the upload sends every one of them under its own name, by number and
// then by the bytes of the path, and is done; the print kit, which would give them one file
// name, refuses the album naming the pages and writes nothing of it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

#include "cli/finishing_cli_fixture.h"
#include "standin/finishing_routes.h"
#include "support/images.h"

namespace kev::cli::test {
namespace {

TEST_F(CliFinishing, PagesThatGiveOneNumberAreAllUploadedInPathOrderAndRefusedByTheKit) {
    struct Case {
        const char* name;
        std::vector<std::string> stems;  // after "11А_7_21-", in the order they are written
        std::vector<std::string> sent;   // the same, in the order the service is to get them
        const char* shared;              // the pages the kit names; none: every number its own
    };
    const std::vector<Case> cases = {
        {"cover and back with numbered pages",
         {"4", "cover", "2", "back", "3", "1"},
         {"back", "cover", "1", "2", "3", "4"},
         "11А_7_21-back.jpg и 11А_7_21-cover.jpg (номер 0)"},
        {"a copy saved by hand beside the first page",
         {"3-1", "6", "5", "4", "2", "1"},
         {"1", "3-1", "2", "4", "5", "6"},
         "11А_7_21-1.jpg и 11А_7_21-3-1.jpg (номер 1)"},
        // By bytes: a capital before a small letter, Latin before Cyrillic.
        {"three unnumbered pages",
         {"обложка", "back", "Cover", "3", "2", "1"},
         {"Cover", "back", "обложка", "1", "2", "3"},
         "11А_7_21-Cover.jpg, 11А_7_21-back.jpg и 11А_7_21-обложка.jpg (номер 0)"},
        {"every page its own number",
         {"6", "5", "4", "3", "2", "1"},
         {"1", "2", "3", "4", "5", "6"},
         nullptr},
    };
    write(order_ / "album" / "fiolist" / "11А" / "mount.json",
          R"({"name_album":"11А","paper":"глянец","pages":6,"user_id":7,"id_album":21})");
    standin::accept_finished_layouts(svc_.primary, 21);
    const fs::path pages = order_ / "album" / "to_print" / "11А_7_21";
    const fs::path group = order_ / "album" / "!ready_to_print" / "глянец" / "6";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(order_ / "album" / "to_print");
        fs::remove_all(order_ / "album" / "!ready_to_print");
        svc_.primary.clear_requests();
        for (const auto& stem : c.stems)
            write(pages / ("11А_7_21-" + stem + ".jpg"), kev::testing::tiny_jpeg(16, 8));

        const auto up = run({"op", "uploadlayouts"});
        EXPECT_EQ(up.exit_code, 0) << up.err;
        EXPECT_NE(up.out.find("11А_7_21: принято 6 стр."), std::string::npos) << up.out;
        EXPECT_NE(up.out.find("Макеты загружены: 1 макет, 6 страниц."), std::string::npos)
            << up.out;
        const auto bodies = svc_.primary.requests_to("/api/21/ltoserver");
        ASSERT_EQ(bodies.size(), 1u);
        std::vector<std::string> sent;
        const auto body = nlohmann::json::parse(bodies[0].body);
        for (const auto& f : body["files"])
            sent.push_back(f["name"]);
        std::vector<std::string> expected;
        for (const auto& stem : c.sent)
            expected.push_back("11А_7_21-" + stem + ".webp");
        EXPECT_EQ(sent, expected);

        const auto kit = run({"op", "prepareprint"});
        std::vector<std::string> kit_files;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(group, ec))
            kit_files.push_back(e.path().filename().string());
        std::sort(kit_files.begin(), kit_files.end());
        if (c.shared) {
            EXPECT_NE(kit.exit_code, 0) << kit.out;
            EXPECT_NE(kit.err.find(std::string("Комплект для печати не собран — у страниц одного "
                                               "альбома один номер:\n11А_7_21 (группа глянец\\6): "
                                               "один номер у страниц ") +
                                   c.shared +
                                   " — у каждой страницы должен быть свой номер после "
                                   "последнего «-».\nПрежний комплект не тронут."),
                      std::string::npos)
                << kit.err;
            EXPECT_TRUE(kit_files.empty());
        } else {
            EXPECT_EQ(kit.exit_code, 0) << kit.err;
            EXPECT_EQ(kit_files,
                      (std::vector<std::string>{"001-01.jpg", "001-02.jpg", "001-03.jpg",
                                                "001-04.jpg", "001-05.jpg", "001-06.jpg"}));
        }
    }
}

}  // namespace
}  // namespace kev::cli::test
