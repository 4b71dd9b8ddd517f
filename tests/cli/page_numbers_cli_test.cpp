// The upload of layouts and the print kit refuse alike an album whose pages give one number,
// naming the pages, and send or write nothing of it; an album whose pages all have their own
// numbers goes whole.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

#include "cli/finishing_cli_fixture.h"
#include "standin/finishing_routes.h"
#include "support/images.h"

namespace kev::cli::test {
namespace {

TEST_F(CliFinishing, PagesOfOneAlbumThatGiveOneNumberAreRefusedByTheUploadAndTheKitAlike) {
    struct Case {
        const char* name;
        std::vector<std::string> stems;  // after "11А_7_21-"
        const char* shared;              // the pages named as sharing a number; none: the control
    };
    const std::vector<Case> cases = {
        {"cover and back with numbered pages",
         {"cover", "back", "1", "2", "3", "4"},
         "11А_7_21-back.jpg и 11А_7_21-cover.jpg (номер 0)"},
        {"a copy saved by hand beside the first page",
         {"1", "2", "3-1", "4", "5", "6"},
         "11А_7_21-1.jpg и 11А_7_21-3-1.jpg (номер 1)"},
        {"every page its own number", {"1", "2", "3", "4", "5", "6"}, nullptr},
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
        const std::string line = c.shared
                                     ? std::string(
                                           "у страниц одного альбома один номер:\n11А_7_21 (группа "
                                           "глянец\\6): один номер у страниц ") +
                                           c.shared +
                                           " — у каждой страницы должен быть свой номер после "
                                           "последнего «-».\n"
                                     : std::string();

        const auto up = run({"op", "uploadlayouts"});
        std::vector<std::string> sent;
        for (const auto& r : svc_.primary.requests_to("/api/21/ltoserver")) {
            const auto body = nlohmann::json::parse(r.body);
            for (const auto& f : body["files"])
                sent.push_back(f["name"]);
        }
        const auto kit = run({"op", "prepareprint"});
        std::vector<std::string> kit_files;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(group, ec))
            kit_files.push_back(e.path().filename().string());
        std::sort(kit_files.begin(), kit_files.end());

        if (c.shared) {
            EXPECT_NE(up.exit_code, 0) << up.out;
            EXPECT_NE(up.err.find("Макеты не загружены — " + line + "Статус заказов не изменён."),
                      std::string::npos)
                << up.err;
            EXPECT_TRUE(sent.empty()) << sent.size();
            EXPECT_NE(kit.exit_code, 0) << kit.out;
            EXPECT_NE(kit.err.find("Комплект для печати не собран — " + line +
                                   "Прежний комплект не тронут."),
                      std::string::npos)
                << kit.err;
            EXPECT_TRUE(kit_files.empty());
        } else {
            EXPECT_EQ(up.exit_code, 0) << up.err;
            EXPECT_EQ(sent, (std::vector<std::string>{"11А_7_21-1.webp", "11А_7_21-2.webp",
                                                      "11А_7_21-3.webp", "11А_7_21-4.webp",
                                                      "11А_7_21-5.webp", "11А_7_21-6.webp"}));
            EXPECT_EQ(kit.exit_code, 0) << kit.err;
            EXPECT_EQ(kit_files,
                      (std::vector<std::string>{"001-01.jpg", "001-02.jpg", "001-03.jpg",
                                                "001-04.jpg", "001-05.jpg", "001-06.jpg"}));
        }
    }
}

}  // namespace
}  // namespace kev::cli::test
