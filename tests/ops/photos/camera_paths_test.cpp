// Camera photos of real sizes, in every form a camera or an editor writes, through every path
// that decodes a photo outside preparation: each decodes, and gives exactly what a decode of
// the whole picture gives. Larger sizes (45 and 100 MP) and the peak memory of each path are
// measured in bench/bench_decode_paths.
#include <map>
#include <optional>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "ops/catalog/photo_preview.h"
#include "ops/layouts/image_size.h"
#include "ops/layouts/payload.h"
#include "ops/photos/convert_photo.h"
#include "ops/photos/fixtures.h"
#include "ops/photos/image_hashes.h"
#include "ops/photos/jpeg_codec.h"
#include "ops/photos/lanczos.h"
#include "ops/photos/webp_codec.h"
#include "ops/photos/webp_to_jpeg.h"
#include "util/base64.h"

namespace kev::ops::photos {
namespace {

namespace fs = std::filesystem;

struct Camera {
    const char* name;
    test::CameraForm form;
};

// Each path is tried with the forms that it refused (the bounded decode held the whole
// picture and the library's coefficient memory together), and a grey one.
const Camera P27_444{"27 MP progressive 4:4:4", {6000, 4500, 3, true, true}};
const Camera B40_420{"40 MP baseline 4:2:0", {7744, 5184, 3, false, false}};
const Camera P36_420{"36 MP progressive 4:2:0", {7360, 4912, 3, true, false}};
const Camera P12_GREY{"12 MP progressive grey", {4000, 3000, 1, true, false}};

struct Sample {
    const Camera& camera;
    std::string bytes;
    fs::path file;
    std::optional<Image> decoded;

    // The reference: the picture decoded whole.
    const Image& whole() {
        if (!decoded)
            decoded = decode_jpeg(bytes_of(bytes)).value();
        return *decoded;
    }
};

void image_hashes(Sample& s, const fs::path&) {
    const auto got = image_hashes_of_bytes(s.bytes);
    ASSERT_TRUE(got.ok()) << got.error().full();
    EXPECT_EQ(got->w, s.camera.form.width);
    EXPECT_EQ(got->h, s.camera.form.height);
    EXPECT_EQ(got->ihash, phash_hex(s.whole(), 16));
    EXPECT_EQ(got->ph64, phash_hex(s.whole(), 8));
    EXPECT_EQ(got->dhash, dhash_hex(s.whole()));
}

void webp2jpg(Sample& s, const fs::path& dir) {
    const fs::path out = dir / "out.jpg";
    const auto st = webp_to_jpeg(s.file, out);
    ASSERT_TRUE(st.ok()) << st.error().full();
    const auto want = encode_jpeg(to_rgb(s.whole()), 90, Chroma::Full444);
    EXPECT_TRUE(test::read_all(out) == want.value());
}

void catalog_preview(Sample& s, const fs::path&) {
    const auto got = catalog::catalog_preview_of_bytes(s.bytes);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, catalog::catalog_preview_base64(s.whole()).value());
}

void payload_image(Sample& s, const fs::path&) {
    std::string why;
    const auto got = layouts::encode_webp_payload(s.file, layouts::VIN_PHOTO_MAX_SIDE, &why);
    ASSERT_TRUE(got.has_value()) << why;
    const test::CameraForm& f = s.camera.form;
    EXPECT_EQ(got->width, f.width);
    EXPECT_EQ(got->height, f.height);
    const Size fit = fit_into({f.width, f.height}, layouts::VIN_PHOTO_MAX_SIDE);
    const auto webp = encode_webp_rgb(to_rgb(resample_lanczos3(s.whole(), fit.width, fit.height)),
                                      layouts::PAYLOAD_WEBP_QUALITY);
    EXPECT_EQ(got->data, base64::encode(webp.value()));
}

void album_body_check(Sample& s, const fs::path&) {
    layouts::StoredSizeReader reader;
    for (int pass = 0; pass < 2; ++pass) {
        const auto got = reader.read(s.file);
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(got->width, s.camera.form.width);
        EXPECT_EQ(got->height, s.camera.form.height);
    }
}

struct Path {
    const char* name;
    void (*run)(Sample&, const fs::path&);
};
const Path HASHES{"image hashes", image_hashes};
const Path WEBP2JPG{"webp2jpg", webp2jpg};
const Path PREVIEW{"catalog preview", catalog_preview};
const Path PAYLOAD{"payload image", payload_image};
const Path BODY{"album body check", album_body_check};

// One process makes each photo once for all its paths (a few seconds each).
TEST(CameraPaths, EveryPathDecodesCameraPhotosLikeTheWholePicture) {
    struct Row {
        const Camera& camera;
        std::vector<Path> paths;
    };
    const Row table[] = {
        {P27_444, {HASHES, WEBP2JPG, PREVIEW, PAYLOAD, BODY}},
        {B40_420, {WEBP2JPG, BODY}},
        {P36_420, {HASHES}},
        {P12_GREY, {HASHES, WEBP2JPG, PREVIEW, PAYLOAD, BODY}},
    };
    test::TempDir dir;
    for (const Row& row : table) {
        Sample s{row.camera, test::camera_jpeg(row.camera.form), dir.path() / "photo.jpg", {}};
        test::write_file(s.file, s.bytes);
        for (const Path& path : row.paths) {
            SCOPED_TRACE(std::string(row.camera.name) + ", " + path.name);
            path.run(s, dir.path());
        }
    }
}

// A photo cut off in the middle decodes to a picture grey from there down in a lenient decoder;
// every path refuses it as preparation does, with the same words, and webp2jpg leaves the file
// it was to replace as it was (and makes none where there was none).
TEST(CameraPaths, EveryPathRefusesACutJpeg) {
    constexpr const char* CUT = "данные JPEG обрываются";
    struct Row {
        const char* name;
        test::CameraForm form;  // larger than every box streams, smaller decodes whole
    };
    const Row table[] = {
        {"baseline, streamed", {1600, 1200, 3, false, false}},
        {"progressive, streamed", {1600, 1200, 3, true, true}},
        {"baseline, whole", {400, 300, 3, false, false}},
        {"progressive grey, whole", {400, 300, 1, true, false}},
    };
    test::TempDir dir;
    const fs::path file = dir.path() / "cut.jpg";
    const fs::path kept = dir.path() / "kept.jpg";
    const fs::path fresh = dir.path() / "fresh.jpg";
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        const std::string whole = test::camera_jpeg(row.form);
        const std::string cut = whole.substr(0, whole.size() / 2);
        ASSERT_TRUE(decode_jpeg(bytes_of(cut)).ok());  // what a lenient reader makes of it
        test::write_file(file, cut);

        const auto prepared = convert_photo({file, dir.path() / "out.webp"});
        ASSERT_FALSE(prepared.ok());
        EXPECT_EQ(prepared.error().top(), "Ошибка " + file.string() + ": " + CUT);

        const auto hashes = image_hashes_of_bytes(cut);
        ASSERT_FALSE(hashes.ok());
        EXPECT_EQ(hashes.error().top(), std::string("не читается как изображение: ") + CUT);

        EXPECT_FALSE(catalog::catalog_preview_of_bytes(cut).has_value());

        std::string why;
        EXPECT_FALSE(layouts::encode_webp_payload(file, layouts::VIN_PHOTO_MAX_SIDE, &why));
        EXPECT_NE(why.find(CUT), std::string::npos) << why;

        test::write_file(kept, "old picture");
        for (const fs::path& out : {kept, fresh}) {
            const auto st = webp_to_jpeg(file, out);
            ASSERT_FALSE(st.ok());
            EXPECT_EQ(st.error().top(), file.string() + ": " + CUT);
        }
        EXPECT_EQ(test::read_all(kept), "old picture");
        EXPECT_FALSE(fs::exists(fresh));
        std::size_t left = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path()))
            ++left;
        EXPECT_EQ(left, 2u);  // the cut photo and the kept file: no temporary stays behind
    }
}

}  // namespace
}  // namespace kev::ops::photos
