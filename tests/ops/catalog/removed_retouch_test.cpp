// A photo the service removed whose file the studio saved over afterwards (a retouch): the new
// bytes are the studio's new work and go once as a new photo of the teacher, with a line that
// says so.
#include <algorithm>

#include "service_fixture.h"

namespace kev::ops::catalog::test {
namespace {

class RemovedRetouch : public ServiceFixture {};

TEST_F(RemovedRetouch, GoesOnceAsANewPhotoOfTheTeacher) {
    const fs::path folder = school_dir / "Старый Учитель";
    // Saved at another size, and at the same size (the stamp's size alike, only its time differs).
    for (const bool same_size : {false, true}) {
        SCOPED_TRACE(same_size ? "same size" : "another size");
        standin::CatalogServiceStandin service(catalog, service_push);
        start_catalog();
        std::string orig = photo_at(same_size ? 210 : 220, 48, 64);
        std::string retouched =
            photo_at(same_size ? 212 : 222, same_size ? 48 : 60, same_size ? 64 : 80);
        if (same_size) {
            // Of the very byte count (past its end marker a JPEG reads no further): the
            // stamp's size says nothing.
            const std::size_t n = std::max(orig.size(), retouched.size());
            orig.resize(n, '\0');
            retouched.resize(n, '\0');
        }
        const std::string keep = photo_at(same_size ? 211 : 221, 48, 64);
        put(folder / "orig.jpg", orig);
        put(folder / "keep.jpg", keep);
        ASSERT_TRUE(sync());
        ASSERT_TRUE(service.drop_photo(digest::md5_hex(orig)));
        ASSERT_TRUE(sync());
        const std::size_t before = service_push.uploaded_files().size();

        put(folder / "orig.jpg", retouched);
        // Saved after the sync, as the studio does, even when the clock has not ticked since.
        fs::last_write_time(folder / "orig.jpg", fs::last_write_time(school_dir / MANIFEST_FILE) +
                                                     std::chrono::seconds(1));
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            auto r = sync();
            ASSERT_TRUE(r) << r.error() << ::testing::PrintToString(sent.logs());
            const std::vector<nlohmann::json> files = service_push.uploaded_files();
            ASSERT_EQ(files.size(), before + 1) << ::testing::PrintToString(sent.logs());
            EXPECT_EQ(files.back()["filename"], "orig.jpg");
            EXPECT_TRUE(files.back()["photo_id"].is_null());
            std::vector<std::string> expected{digest::md5_hex(keep), digest::md5_hex(retouched)};
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(service_photos(service, "Старый Учитель"), expected);
            if (round == 0) {
                const auto logs = sent.logs();
                EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const std::string& line) {
                    return line.starts_with("orig.jpg: фото photo_id=") &&
                           line.ends_with(
                               " снято с сервера, но файл изменён после этого — "
                               "отправляется новым фото");
                })) << ::testing::PrintToString(logs);
            }
            no_twin_records();
        }
        EXPECT_EQ(get(folder / "orig.jpg"), retouched);
    }
}

}  // namespace
}  // namespace kev::ops::catalog::test
