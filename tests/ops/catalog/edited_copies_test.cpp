// A studio's edited copy of a synced portrait looks like the same photo to the fingerprints, so
// the duplicate rule takes it out of the teacher folder; it is set aside under the catalog
// root, never deleted, and the set-aside folder is never read as part of the catalog.
#include <algorithm>
#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "ops/catalog/catalog_names.h"
#include "ops/catalog/push.h"
#include "ops/photos/fixtures.h"
#include "push_fixture.h"

namespace kev::ops::catalog::test {
namespace {

using nlohmann::json;
using photos::Image;

// An 800 × 600 portrait: a lit background, a shaded face with darker eyes and mouth, a dark
// shoulder line, and a little grain, as a photo has.
Image portrait() {
    Image img{800, 600, 3, std::vector<std::uint8_t>(800u * 600 * 3)};
    for (std::uint32_t y = 0; y < 600; ++y) {
        for (std::uint32_t x = 0; x < 800; ++x) {
            const double fx = (x - 400.0) / 150.0, fy = (y - 260.0) / 190.0;
            double l = 150.0 + 60.0 * x / 800.0 - 40.0 * y / 600.0;
            if (fx * fx + fy * fy < 1.0)
                l = 200.0 - 50.0 * fx;  // the face, lit from the left
            for (const double ex : {340.0, 460.0}) {
                if (std::hypot(x - ex, y - 220.0) < 22.0)
                    l = 50.0;
            }
            if (std::abs(x - 400.0) < 60.0 && std::abs(y - 360.0) < 10.0)
                l = 90.0;
            if (y > 480 && std::abs(x - 400.0) > 120.0 + (600.0 - y))
                l = 40.0;  // shoulders
            l += double((x * 7 + y * 13) % 9) - 4.0;
            std::uint8_t* px = img.row(y) + x * 3;
            px[0] = static_cast<std::uint8_t>(std::clamp(l + 20.0, 0.0, 255.0));
            px[1] = static_cast<std::uint8_t>(std::clamp(l, 0.0, 255.0));
            px[2] = static_cast<std::uint8_t>(std::clamp(l - 15.0, 0.0, 255.0));
        }
    }
    return img;
}

// The image with each channel value v of every pixel made f(v, channel).
Image mapped(Image img, const std::function<double(double, int)>& f) {
    for (std::size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = static_cast<std::uint8_t>(
            std::clamp(std::lround(f(img.pixels[i], int(i % 3))), 0L, 255L));
    return img;
}

// A retouch: a patch of the cheek filled with the skin's tone.
Image retouched(Image img) {
    const std::uint8_t* skin = img.row(300) + 470 * 3;
    const std::uint8_t tone[3] = {skin[0], skin[1], skin[2]};
    for (std::uint32_t y = 280; y < 330; ++y) {
        for (std::uint32_t x = 450; x < 500; ++x)
            std::copy_n(tone, 3, img.row(y) + x * 3);
    }
    return img;
}

class EditedCopies : public PushFixture {
  protected:
    void SetUp() override { known_school(); }

    // orig.jpg, synced as photo 500 of Анна, with the service listing it.
    void synced_original(const std::string& bytes) {
        put(anna / "orig.jpg", bytes);
        Manifest m = manifest_at(school);
        PhotoRec rec = photo_rec(500, "orig.jpg");
        rec.orig = ORIG_PRESENT;
        rec.md5 = digest::md5_hex(bytes);
        m.teachers[0].photos.push_back(rec);
        ASSERT_TRUE(write_manifest(school, m));
        add_journal_photo(
            "500", journal_photo_like(anna / "orig.jpg", (anna / "orig.jpg").string(), 800, 600));
        catalog.set_cities(json::array({standin::cat_city(
            69, "Тверь",
            json::array({standin::cat_org(
                410, "Гимназия №5",
                json::array({standin::cat_teacher(
                    9, "Иванова Анна",
                    json::array({standin::cat_photo(500, digest::md5_hex(bytes), 800, 600, "",
                                                    true)}))}))}))}));
    }
    fs::path aside(const std::string& name) const {
        return root / SET_ASIDE_FOLDER / "Тверь" / "Гимназия №5" / "Иванова Анна" / name;
    }
};

TEST_F(EditedCopies, AnEditedCopyIsSetAsideAndOnlyTheSameBytesAreDeleted) {
    const Image source = portrait();
    const std::string original = photos::test::jpeg_of(source, 90);
    struct Case {
        const char* name;
        std::string file;
        std::string bytes;
        bool set_aside;  // false: the very bytes of orig.jpg, deleted
    };
    const auto jpeg = [](const Image& img) { return photos::test::jpeg_of(img, 90); };
    const Case cases[] = {
        {"brightness +10 %", "F_edit.jpg",
         jpeg(mapped(source, [](double v, int) { return v * 1.10; })), true},
        {"brightness +25 %", "F_edit.jpg",
         jpeg(mapped(source, [](double v, int) { return v * 1.25; })), true},
        {"contrast +30 %", "F_edit.jpg",
         jpeg(mapped(source, [](double v, int) { return (v - 128.0) * 1.3 + 128.0; })), true},
        {"warm tint", "F_edit.jpg",
         jpeg(mapped(source,
                     [](double v, int ch) {
                         return ch == 0 ? v * 1.08 + 6 : ch == 2 ? v * 0.90 : v;
                     })),
         true},
        {"a retouch patch", "F_edit.jpg", jpeg(retouched(source)), true},
        {"lossless PNG", "F_edit.png", photos::test::png_of(source), true},
        {"the very same bytes", "F_copy.jpg", original, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        known_school();
        synced_original(original);
        put(anna / c.file, c.bytes);
        const auto uploads = service_push.uploaded_files().size();

        // Run three times: the second run finds the first one's result and changes nothing,
        // and the set-aside folder is no city, school or teacher to send; before the third the
        // studio copies the set-aside file back, and it is not set aside a second time.
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            if (round == 2 && c.set_aside)
                put(anna / c.file, c.bytes);
            services.site.clear_requests();
            auto r = run(
                [&](const OpSender& s) { return sync_catalog(*client, root, std::nullopt, s); });
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(get(anna / "orig.jpg"), original);
            EXPECT_FALSE(fs::exists(anna / c.file));
            EXPECT_EQ(service_push.uploaded_files().size(), uploads);
            EXPECT_EQ(requests_to("/api/cattree_batch"), 0u);
            if (c.set_aside) {
                EXPECT_EQ(get(aside(c.file)), c.bytes);
                EXPECT_EQ(fs::exists(aside(c.file).parent_path() /
                                     (fs::path(c.file).stem().string() + " (2)" +
                                      fs::path(c.file).extension().string())),
                          false);
            } else {
                EXPECT_FALSE(fs::exists(root / SET_ASIDE_FOLDER));
            }
            EXPECT_FALSE(fs::exists(aside(c.file).parent_path() / MANIFEST_FILE));
            EXPECT_FALSE(fs::exists(aside(c.file).parent_path().parent_path() / MANIFEST_FILE));
            // A file set aside is no removed file: one line says where it went.
            const Journal j = read_catalog_journal(root);
            const std::string deleted_line =
                fmt::format("удален дубль {} (800×600), победитель photo_id=500", c.file);
            const std::string moved_line =
                fmt::format("дубль {} (800×600) перенесён в {}, победитель photo_id=500", c.file,
                            aside(c.file).string());
            if (c.set_aside) {
                EXPECT_TRUE(j.deleted.empty());
                EXPECT_EQ(sent.logged(moved_line), round != 1)
                    << ::testing::PrintToString(sent.logs());
                EXPECT_FALSE(sent.logged(deleted_line));
            } else {
                ASSERT_EQ(j.deleted.size(), 1u);
                EXPECT_EQ(j.deleted[0].file, (anna / c.file).string());
                EXPECT_EQ(j.deleted[0].note, "дубль photo_id=500, победитель 800×600");
                EXPECT_EQ(sent.logged(deleted_line), round == 0);
            }
        }
    }
}

TEST_F(EditedCopies, ASetAsideNameTakenGetsANumber) {
    const Image source = portrait();
    const std::string original = photos::test::jpeg_of(source, 90);
    synced_original(original);
    put(aside("F_edit.jpg"), "set aside before");
    const std::string edit =
        photos::test::jpeg_of(mapped(source, [](double v, int) { return v * 1.10; }), 90);
    put(anna / "F_edit.jpg", edit);
    auto r = push();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(get(aside("F_edit.jpg")), "set aside before");
    EXPECT_EQ(get(aside("F_edit (2).jpg")), edit);
    EXPECT_FALSE(fs::exists(anna / "F_edit.jpg"));
}

TEST_F(EditedCopies, AFileThatCannotBeSetAsideStaysWhereItIs) {
    const Image source = portrait();
    synced_original(photos::test::jpeg_of(source, 90));
    const std::string edit =
        photos::test::jpeg_of(mapped(source, [](double v, int) { return v * 1.25; }), 90);
    const fs::path away = tmp.path() / "elsewhere";
    fs::create_directories(away / "Гимназия №5" / "Иванова Анна");
    struct Case {
        const char* name;
        fs::path blocked;   // what stands in the way
        std::string cause;  // empty: the system's own words
    };
    const Case cases[] = {
        {"a file where the folder would be", root / SET_ASIDE_FOLDER, ""},
        {"the set-aside folder a link", root / SET_ASIDE_FOLDER,
         "папка " + (root / SET_ASIDE_FOLDER).string() + " — ссылка, а не папка каталога"},
        {"a city folder inside it a link", root / SET_ASIDE_FOLDER / "Тверь",
         "папка " + (root / SET_ASIDE_FOLDER / "Тверь").string() +
             " — ссылка, а не папка каталога"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / SET_ASIDE_FOLDER);
        put(anna / "F_edit.jpg", edit);
        if (c.cause.empty()) {
            put(c.blocked, "a file where the folder would be");
        } else {
            fs::create_directories(c.blocked.parent_path());
            fs::create_symlink(away, c.blocked);
        }
        // Refused at every push while it stands in the way.
        for (int round = 0; round < 2; ++round) {
            auto r = push();
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(get(anna / "F_edit.jpg"), edit);
            EXPECT_TRUE(read_catalog_journal(root).deleted.empty());
            EXPECT_TRUE(service_push.uploaded_files().empty());
            const std::string head = "F_edit.jpg: перенос " + (anna / "F_edit.jpg").string() + ": ";
            const auto logs = sent.logs();
            EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [&](const std::string& l) {
                return l.rfind(head, 0) == 0 && l.ends_with(" — файл оставлен на месте") &&
                       (c.cause.empty() || l == head + c.cause + " — файл оставлен на месте");
            })) << ::testing::PrintToString(logs);
            EXPECT_FALSE(sent.logged("удален дубль F_edit.jpg (800×600), победитель photo_id=500"));
            EXPECT_TRUE(fs::is_empty(away / "Гимназия №5" / "Иванова Анна"));
        }
    }

    // Once the way is free, the next push sets it aside.
    fs::remove(root / SET_ASIDE_FOLDER / "Тверь");
    auto r = push();
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(fs::exists(anna / "F_edit.jpg"));
    EXPECT_EQ(get(aside("F_edit.jpg")), edit);
    EXPECT_TRUE(read_catalog_journal(root).deleted.empty());
    EXPECT_TRUE(sent.logged("дубль F_edit.jpg (800×600) перенесён в " +
                            aside("F_edit.jpg").string() + ", победитель photo_id=500"));
}

}  // namespace
}  // namespace kev::ops::catalog::test
