// The demo's job server lays out what each job was sent: the templates follow their options,
// the builds place the order's own files with their names.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "standin/demo/demo_layouts.h"
#include "standin/demo/demo_sla.h"
#include "util/base64.h"

namespace kev::standin::demo {
namespace {

using nlohmann::json;

// The values of one attribute in document order (picture frames: PFILE; captions: CH).
std::vector<std::string> values_of(const std::string& sla, const std::string& attribute) {
    std::vector<std::string> out;
    // The leading space keeps CH from matching the end of a longer attribute name.
    const std::string key = " " + attribute + "=\"";
    for (auto at = sla.find(key); at != std::string::npos; at = sla.find(key, at + 1)) {
        const auto start = at + key.size();
        out.push_back(sla.substr(start, sla.find('"', start) - start));
    }
    return out;
}

// Skips the ten characters of the search text; stoi then stops at the closing quote. A document
// without the attribute gives -1, which no expected count equals.
int pages_of(const std::string& sla) {
    const auto at = sla.find("ANZPAGES=\"");
    return at == std::string::npos ? -1 : std::stoi(sla.substr(at + 10));
}

bool has(const std::vector<std::string>& v, const std::string& x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

// Packs a value the way the jobs carry mount.json and makevins: JSON text in base64.
std::string b64(const json& value) {
    return base64::encode(value.dump());
}

// Checks the file name, page count and slots for each grid, and that read_first_page can read back
// what the template job wrote, as the builds depend on it.
TEST(DemoLayouts, VignetteTemplateFollowsItsGridAndView) {
    struct Case {
        json body;
        const char* name;
        int pages;
        std::size_t frames;
    };
    // Frames are rows times cols times pages: 4 × 8 on the two pages of a spread make 64, of which
    // the first page must hold 32. The last case has no template_type and must get the ordinary
    // vignette name.
    const std::vector<Case> cases = {
        {{{"rows", 4}, {"cols", 8}, {"view", "razvorot"}, {"template_type", "standard"}},
         TEMPLATE_VIN,
         2,
         64},
        {{{"rows", 2}, {"cols", 3}, {"view", "right"}, {"template_type", "teacher"}},
         TEMPLATE_VIN_TEACHERS,
         1,
         6},
        {{{"rows", 1}, {"cols", 1}, {"view", "right"}}, TEMPLATE_VIN, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        const auto out = vin_template_job(c.body);
        // Asserted rather than expected, because at() below would throw if the job had returned no
        // file.
        ASSERT_TRUE(out.failure.empty()) << out.failure;
        ASSERT_EQ(out.files.size(), 1u);
        const std::string& sla = out.files.at(c.name);
        EXPECT_EQ(pages_of(sla), c.pages);
        EXPECT_EQ(values_of(sla, "PFILE").size(), c.frames);
        const auto first = read_first_page(sla);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->slots.size(), c.frames / c.pages);
        EXPECT_TRUE(first->heading.has_value());
        for (const auto& slot : first->slots)
            EXPECT_TRUE(slot.caption.has_value());
    }
    // Refused are a grid without rows, a column count given as text, and twenty rows whose 60 mm
    // captions alone would need 1200 mm.
    for (const json& bad : {json{{"rows", 0}, {"cols", 8}}, json{{"rows", 4}, {"cols", "8"}},
                            json{{"rows", 20}, {"cols", 20}, {"caption_height_mm", 60}}}) {
        const auto out = vin_template_job(bad);
        EXPECT_TRUE(out.files.empty()) << bad.dump();
        EXPECT_FALSE(out.failure.empty()) << bad.dump();
    }
}

TEST(DemoLayouts, AlbumTemplateHasThePagesAsked) {
    // The last case sends no page count and still succeeds with two pages, whereas the standard
    // type without one is among the refused bodies below.
    const std::vector<std::pair<json, int>> good = {
        {{{"album_type", "standard"}, {"pages", 12}}, 12},
        {{{"album_type", "normalrnd"}, {"pages", 3}}, 3},
        {{{"album_type", "papka"}}, 2},
    };
    for (const auto& [body, pages] : good) {
        const auto out = album_template_job(body);
        ASSERT_TRUE(out.failure.empty()) << body.dump() << out.failure;
        EXPECT_EQ(pages_of(out.files.at(TEMPLATE_ALBUM)), pages) << body.dump();
    }
    // Covers a missing count, zero, a count given as text, an unknown album type and a body that
    // is no object.
    for (const json& bad :
         {json{{"album_type", "standard"}}, json{{"album_type", "normal"}, {"pages", 0}},
          json{{"album_type", "standard"}, {"pages", "12"}},
          json{{"album_type", "scroll"}, {"pages", 4}}, json::array()}) {
        const auto out = album_template_job(bad);
        EXPECT_TRUE(out.files.empty()) << bad.dump();
        EXPECT_FALSE(out.failure.empty()) << bad.dump();
    }
}

TEST(DemoLayouts, VignettesHoldEachAlbumsChildrenInTheTemplatesSlots) {
    // A real template from the template job with 2 × 2 slots, so that five children spill over to
    // a second sheet.
    const std::string tmpl =
        vin_template_job({{"rows", 2}, {"cols", 2}, {"view", "right"}}).files.at(TEMPLATE_VIN);
    // The quotes in the third name test the XML escaping; the last name contains "../" and must be
    // dropped, leaving five.
    const json children = {"Алексеева Мария", "Борисов Иван",    "Волкова \"Аня\"",
                           "Григорьев Пётр",  "Дмитриева Ольга", "../Чужой"};
    // Only the first mount may produce vignettes. The second is marked is_sotr, the third has no
    // folder, and the fourth does not decode to an object; none of them may stop the job.
    const json body = {
        {"mounts",
         {{"5А/mount.json", b64({{"name_album", "5А выпуск"}, {"children", children}})},
          {"5Б/mount.json", b64({{"is_sotr", 1}, {"children", {"Учитель"}}})},
          {"mount.json", b64({{"children", {"Без папки"}}})},
          {"5В/mount.json", "not base64"}}},
        {"templates_vin", {{TEMPLATE_VIN, base64::encode(tmpl)}}},
    };
    const auto out = vignettes_job(body);
    ASSERT_TRUE(out.failure.empty()) << out.failure;
    const std::string& sla = out.files.at(RESULT_VIN);
    // five children in slots of four: two sheets; the name that would leave its folder is out
    EXPECT_EQ(pages_of(sla), 2);
    const auto pictures = values_of(sla, "PFILE");
    EXPECT_EQ(pictures.size(), 5u);
    EXPECT_TRUE(has(pictures, "../fiolist/5А/Алексеева Мария.jpg"));
    EXPECT_TRUE(has(pictures, "../fiolist/5А/Волкова &quot;Аня&quot;.jpg"));
    const auto captions = values_of(sla, "CH");
    EXPECT_TRUE(has(captions, "Дмитриева Ольга"));
    // The sheet number appears in the heading because the album takes more than one sheet.
    EXPECT_TRUE(has(captions, "5А выпуск — лист 2"));
    EXPECT_FALSE(has(captions, "Учитель"));
    EXPECT_FALSE(has(captions, "Без папки"));

    // With no mounts no page is made, and the job must answer with its failure text instead of an
    // empty document.
    EXPECT_EQ(vignettes_job({{"mounts", json::object()}}).failure,
              "В раскладке нет детей для виньеток.");
}

TEST(DemoLayouts, TeachersSpreadNamesThePortraitsWithTheirRoles) {
    // One teacher has a portrait in files and the other has none, so the second must not appear
    // even though makevins lists her.
    const json makevins = {
        {"teachers",
         {{{"name", "Смирнова Елена Викторовна"}, {"role", "Классный руководитель"}},
          {{"name", "Нет Портрета"}, {"role", "Учитель музыки"}}}}};
    // By key, Орлов sorts before Смирнова, so the expected order below can only come from
    // makevins. The unusable template makes the job fall back to its default one.
    const json body = {{"files",
                        {{"Орлов Павел Сергеевич", {{"data", "x"}}},
                         {"Смирнова Елена Викторовна", {{"data", "x"}}}}},
                       {"makevins", b64(makevins)},
                       {"templates_vin", "broken"}};
    const auto out = teachers_spread_job(body);
    ASSERT_TRUE(out.failure.empty()) << out.failure;
    const std::string& sla = out.files.at(RESULT_VIN_TEACHERS);
    // the class teacher first, from makevins.json; then the other portrait
    EXPECT_EQ(values_of(sla, "PFILE"),
              (std::vector<std::string>{"../sotr_photos/Смирнова Елена Викторовна.jpg",
                                        "../sotr_photos/Орлов Павел Сергеевич.jpg"}));
    const auto captions = values_of(sla, "CH");
    EXPECT_TRUE(has(captions, "Классный руководитель"));
    EXPECT_TRUE(has(captions, "Наши учителя"));
    EXPECT_FALSE(has(captions, "Нет Портрета"));
    // Names without any portraits are not enough for a spread.
    EXPECT_FALSE(teachers_spread_job({{"makevins", b64(makevins)}}).failure.empty());
}

TEST(DemoLayouts, AnAlbumHasTheOrdersPagesAndItsSelectedFrames) {
    // Pages and id_album are given as texts here and user_id as a number. "+9" must turn into 9,
    // which gives the file name 11А_77_9.sla.
    const json mount = {{"name_album", "11А"}, {"pages", "3"}, {"user_id", 77}, {"id_album", "+9"}};
    // Seven pictures are sent but only five belong to the album: one of the others lies in a
    // subfolder and one in another folder.
    json files = json::object();
    for (const char* name : {"Алексеева Мария.jpg", "Борисов Иван.JPG", "Волкова Анна.jpg",
                             "Григорьев Пётр.jpg", "Дмитриева Ольга.jpg"})
        files[std::string("11А/") + name] = {{"width", 3000}, {"height", 2000}};
    files["11А/!vins/лишнее.jpg"] = {{"width", 10}, {"height", 10}};
    files["другой/Чужой.jpg"] = {{"width", 10}, {"height", 10}};
    const auto out = albums_job({{"files", files}, {"mounts", {{"11А/mount.json", b64(mount)}}}});
    ASSERT_TRUE(out.failure.empty()) << out.failure;
    const std::string& sla = out.files.at("11А_77_9.sla");
    EXPECT_EQ(pages_of(sla), 3);
    const auto pictures = values_of(sla, "PFILE");
    EXPECT_EQ(pictures.size(), 5u);
    // The picture path keeps the extension as sent, capitals included, while the caption drops it.
    EXPECT_TRUE(has(pictures, "../fiolist/11А/Борисов Иван.JPG"));
    EXPECT_TRUE(has(values_of(sla, "CH"), "Борисов Иван"));
    EXPECT_TRUE(has(values_of(sla, "CH"), "11А — страница 3"));

    // more pages than frames: every page still shows one
    json few = mount;
    // Now a number instead of a text. Eight pages for five photos give one frame each, so three
    // photos appear twice.
    few["pages"] = 8;
    const auto spread = albums_job({{"files", files}, {"mounts", {{"11А/mount.json", b64(few)}}}});
    EXPECT_EQ(values_of(spread.files.at("11А_77_9.sla"), "PFILE").size(), 8u);

    // A stated zero is an error, not a request for the default count.
    few["pages"] = 0;
    EXPECT_FALSE(
        albums_job({{"files", files}, {"mounts", {{"11А/mount.json", b64(few)}}}}).failure.empty());
    // Without files the album has no photos and is passed over, which leaves the job with nothing
    // to return.
    EXPECT_FALSE(albums_job({{"mounts", {{"11А/mount.json", b64(mount)}}}}).failure.empty());
}

}  // namespace
}  // namespace kev::standin::demo
