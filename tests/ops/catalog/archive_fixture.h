// The archive import against the stand-in service: the fixture that runs an import and reads
// what the service was sent, and the pictures its cases use.
#pragma once

#include <cmath>
#include <map>
#include <set>
#include <span>

#include <fmt/format.h>

#include "catalog_fixture.h"
#include "ops/catalog/archive_import.h"
#include "ops/catalog/catalog_names.h"
#include "ops/catalog/photo_duplicates.h"
#include "ops/photos/image_decode.h"
#include "ops/photos/image_hashes.h"
#include "standin/catalog_archive_standin.h"
#include "util/base64.h"
#include "util/file_io.h"

namespace kev::ops::catalog::test {


using nlohmann::json;
using standin::Reply;

// A picture drawn from a seeded grid of random grey levels, stretched over the whole frame:
// the same seed at another size gives a near-identical DCT hash, another seed a far one.
inline std::string smooth(std::uint32_t seed, std::uint32_t w, std::uint32_t h) {
    constexpr int GRID = 24;
    std::uint32_t state = seed * 2654435761u + 12345u;
    std::vector<double> grid(GRID * GRID);
    for (double& g : grid) {
        state = state * 1664525u + 1013904223u;
        g = double(state >> 24);
    }
    photos::Image img{w, h, 3, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const double u = (x + 0.5) / w * (GRID - 1), v = (y + 0.5) / h * (GRID - 1);
            const int i = std::min(int(u), GRID - 2), j = std::min(int(v), GRID - 2);
            const double fu = u - i, fv = v - j;
            const double g =
                grid[j * GRID + i] * (1 - fu) * (1 - fv) + grid[j * GRID + i + 1] * fu * (1 - fv) +
                grid[(j + 1) * GRID + i] * (1 - fu) * fv + grid[(j + 1) * GRID + i + 1] * fu * fv;
            std::uint8_t* px = img.row(y) + x * 3;
            px[0] = px[1] = px[2] = static_cast<std::uint8_t>(g);
        }
    }
    return photos::encode_webp_rgb(img, 90).value();
}

inline std::string ihash_of(const std::string& bytes) {
    auto img = photos::decode_image(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return photos::phash_hex(img.value(), 16);
}

inline std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const fs::path& e : kev::fileio::sorted_entries(folder).value_or(std::vector<fs::path>{}))
        out.push_back(file_name_text(e));
    return out;
}

class ArchiveImport : public CatalogFixture {
  protected:
    ArchiveImport() : service(services.site) {}

    struct Outcome {
        bool ok = false;
        std::string text;
    };
    Outcome import() {
        run([&](const OpSender& s) {
            import_teachers_archive(*client, archive, s);
            return 0;
        });
        Outcome out;
        int dones = 0;
        for (const OpMessage& m : sent.messages) {
            if (const auto* d = std::get_if<DoneOk>(&m))
                out = {true, d->text}, ++dones;
            if (const auto* d = std::get_if<DoneErr>(&m))
                out = {false, d->text}, ++dones;
        }
        EXPECT_EQ(dones, 1);
        return out;
    }
    // The one teacher folder of the school, whatever ids the service gave it.
    fs::path teacher_dir() const {
        auto subs = kev::fileio::sorted_entries(school).value_or(std::vector<fs::path>{});
        EXPECT_EQ(subs.size(), 1u);
        return subs.empty() ? school : subs.front();
    }
    std::vector<json> uploaded_files() const {
        std::vector<json> out;
        for (const json& body : service.upload_requests()) {
            for (const json& f : body["files"])
                out.push_back(f);
        }
        return out;
    }

    standin::CatalogArchiveStandin service;
    // Each case of a table works in an archive of its own.
    void use_archive(const std::string& name) {
        archive = tmp.path() / name;
        school = archive / "Москва" / "Школа 5_12_340";
    }
    fs::path archive = tmp.path() / "архив";
    fs::path school = archive / "Москва" / "Школа 5_12_340";
};

}  // namespace kev::ops::catalog::test
