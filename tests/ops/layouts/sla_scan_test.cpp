// What the export reads of a layout before Scribus opens it: its pages and its picture files.
#include "ops/layouts/sla_scan.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kev::ops::layouts {
namespace {

namespace fs = std::filesystem;

// The expected list follows first appearance and drops repeats: bg.png is met on the master page
// object, so its later use in a page object adds nothing. An empty PFILE and an inline image are
// left out, and neither PFILE2 nor PFILE3 is taken for a picture.
TEST(SlaScan, PagesAndThePictureFilesOfTheFrames) {
    const std::string sla =
        "<DOCUMENT><MASTERPAGE NAM=\"Normal\"/>"
        "<PAGE NUM=\"0\"/><PAGE NUM=\"1\"/>"
        "<MASTEROBJECT PTYPE=\"2\" PFILE=\"bg.png\"/>"
        "<PAGEOBJECT PTYPE=\"2\" PFILE=\"../fiolist/11&#1040;/a&amp;b.jpg\" PFILE2=\"\" "
        "PFILE3=\"icc.icm\"/>"
        "<PAGEOBJECT PTYPE=\"2\" PFILE=\"\"/>"
        "<PAGEOBJECT PTYPE=\"2\" PFILE=\"bg.png\"/>"
        "<PAGEOBJECT PTYPE=\"2\" isInlineImage=\"1\" PFILE=\"kept inside.jpg\"/>"
        "<PAGEOBJECT PTYPE=\"2\" PFILE=\"C:\\photos\\x.jpg\"/></DOCUMENT>";
    const SlaFacts facts = read_sla_facts(sla);
    // MASTERPAGE must not count as a page: only the two PAGE elements do.
    EXPECT_EQ(facts.pages, 2u);
    // Entities are decoded: &#1040; becomes the Cyrillic letter А and &amp; becomes a plain
    // ampersand. The Windows path is kept as written.
    EXPECT_EQ(facts.pictures, (std::vector<std::string>{"bg.png", "../fiolist/11А/a&b.jpg",
                                                        "C:\\photos\\x.jpg"}));
}

TEST(SlaScan, MissingPicturesAreLookedForFromTheLayoutsFolder) {
    kev::testing::TempDir dir;
    const fs::path layouts = dir.path() / "album" / "albumlayouts";
    fs::create_directories(layouts);
    fs::create_directories(dir.path() / "album" / "fiolist" / "a");
    std::ofstream(dir.path() / "album" / "fiolist" / "a" / "here.jpg") << "x";
    std::ofstream(layouts / "own.png") << "x";
    SlaFacts facts;
    // The third entry names here.jpg with backslashes and still has to be found. The last one
    // names a folder, which exists but is no picture file, so it is reported as missing.
    facts.pictures = {"../fiolist/a/here.jpg", "own.png", "../fiolist\\a\\here.jpg",
                      "../fiolist/a/gone.jpg", (dir.path() / "abs.jpg").string(),
                      "../fiolist/a"};
    // Paths compare by their text, so the results must come back with ".." already resolved. The
    // file x.sla is never written; its path only supplies the folder.
    EXPECT_EQ(missing_pictures(layouts / "x.sla", facts),
              (std::vector<fs::path>{dir.path() / "album" / "fiolist" / "a" / "gone.jpg",
                                     dir.path() / "abs.jpg",
                                     dir.path() / "album" / "fiolist" / "a"}));

    // The extension matches in either case, while template, vin and grid names are skipped
    // whatever their case. The result is sorted, which puts the digits before the Cyrillic name.
    for (const char* name : {"Иванов_1_2.sla", "template.sla", "Template_2.SLA", "vin_5.sla",
                             "grid.sla", "11А_7_21.SLA", "notes.txt", "a.sla.bak"})
        std::ofstream(layouts / name) << "x";
    fs::create_directories(layouts / "folder.sla");
    EXPECT_EQ(layouts_to_export(layouts),
              (std::vector<fs::path>{layouts / "11А_7_21.SLA", layouts / "Иванов_1_2.sla"}));
}

}  // namespace
}  // namespace kev::ops::layouts
