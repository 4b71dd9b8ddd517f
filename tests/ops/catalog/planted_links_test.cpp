// Links planted where the catalog writes a temporary file: the write never goes through them,
// however often it runs, and the file a link points to stays as it was.
#include "pull_fixture.h"

namespace kev::ops::catalog::test {
namespace {

class PlantedLinks : public Pull {};

TEST_F(PlantedLinks, ARestoreNeverWritesThroughALinkAtATemporaryName) {
    const std::string good = picture(1);
    catalog.put_file("Москва/77.webp", good);
    catalog.set_cities(one_school(json::array({cat_teacher(
        9, "Иванова Анна", json::array({cat_photo(77, "m77", 24, 32, "/cat/Москва/77.webp")}))})));
    auto r = restore(false);
    ASSERT_TRUE(r) << r.error();

    const fs::path outside = tmp.path() / "studio.txt";
    put(outside, "the studio's own file");
    const fs::path places[] = {root / "catalog_journal.json.tmp",
                               root / "Москва" / "catalog_journal.json.tmp",
                               school / "catalog.json.tmp", anna / "77.webp.tmp"};
    for (const fs::path& place : places)
        fs::create_symlink(outside, place);
    // Twice: the preview is fetched again (its file gone), and every file is written anew.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        fs::remove(anna / "77.webp");
        r = restore(false);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(get(outside), "the studio's own file");
        EXPECT_EQ(get(anna / "77.webp"), good);
        EXPECT_EQ(manifest_at(school).teachers.size(), 1u);
        EXPECT_TRUE(read_catalog_journal(root).photos.contains("77"));
        for (const fs::path& place : places)
            EXPECT_FALSE(fs::exists(fs::symlink_status(place))) << place;
    }
}

}  // namespace
}  // namespace kev::ops::catalog::test
