// A catalog root in a scratch folder, the stand-in service with its catalog, a signed-in
// client, and what an operation sent.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "ops/catalog/catalog_tree.h"
#include "ops/engine/op_message.h"
#include "ops/photos/webp_codec.h"
#include "standin/catalog_standin.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "util/digest.h"
#include "util/file_io.h"

namespace kev::ops::catalog::test {

namespace fs = std::filesystem;

using kev::testing::put;
inline std::string get(const fs::path& p) {
    return fileio::read_file(p).value_or("<none>");
}

// A small WebP picture; different seeds give different bytes and pixels.
inline std::string picture(std::uint32_t seed, std::uint32_t w = 24, std::uint32_t h = 32) {
    photos::Image img{w, h, 3, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* px = img.row(y) + x * 3;
            px[0] = static_cast<std::uint8_t>((x * 9 + seed * 31) & 255);
            px[1] = static_cast<std::uint8_t>((y * 7 + seed * 17) & 255);
            px[2] = static_cast<std::uint8_t>(((x ^ y) * 5 + seed) & 255);
        }
    }
    return photos::encode_webp_rgb(img, 80).value();
}

// One picture at any size: an 8 × 8 board of grey levels drawn from the seed, so that the
// sizes of one seed share their fingerprints and different seeds do not.
inline std::string photo_at(std::uint32_t seed, std::uint32_t w, std::uint32_t h) {
    std::array<std::uint8_t, 64> level{};
    std::uint32_t state = seed * 2654435761u + 12345u;
    for (std::uint8_t& l : level) {
        state = state * 1664525u + 1013904223u;
        l = static_cast<std::uint8_t>(state >> 24);
    }
    photos::Image img{w, h, 3, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // A ramp across each row keeps neighbours apart in the flat parts of the board.
            const std::uint32_t l = level[(y * 8 / h) * 8 + x * 8 / w] / 2u + x * 120u / w;
            std::fill_n(img.row(y) + x * 3, 3, static_cast<std::uint8_t>(l));
        }
    }
    return photos::encode_webp_rgb(img, 90).value();
}

inline PhotoRec photo_rec(std::uint64_t id, const std::string& file = {},
                          const std::string& state = STATE_SYNCED) {
    PhotoRec p;
    p.photo_id = id;
    p.file = file;
    p.state = state;
    return p;
}

struct Sent {
    std::vector<OpMessage> messages;
    std::vector<std::string> logs() const {
        std::vector<std::string> out;
        for (const auto& m : messages) {
            if (const auto* l = std::get_if<LogMsg>(&m))
                out.push_back(l->text);
        }
        return out;
    }
    bool logged(const std::string& line) const {
        for (const auto& l : logs()) {
            if (l == line)
                return true;
        }
        return false;
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress() const {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
        for (const auto& m : messages) {
            if (const auto* p = std::get_if<ProgressMsg>(&m))
                out.emplace_back(p->done, p->total);
        }
        return out;
    }
    bool has_done() const {
        for (const auto& m : messages) {
            if (is_done(m))
                return true;
        }
        return false;
    }
};

class CatalogFixture : public ::testing::Test {
  protected:
    CatalogFixture() : catalog(services.site), root(tmp.path() / "cat") {
        services.write_config(tmp.path());
        client = api::ApiClient::create(tmp.path());
        client->set_token("tok-cat");
        fs::create_directories(root);
    }

    // Runs op with a fresh channel and keeps what it sent.
    template <class Op>
    auto run(Op op) {
        auto channel = make_op_channel();
        auto result = op(channel.sender);
        channel.sender.reset();
        sent = Sent{};
        while (auto m = channel.receiver.try_recv())
            sent.messages.push_back(std::move(*m));
        return result;
    }

    std::size_t cat_requests() const {
        std::size_t n = 0;
        for (const auto& r : services.site.requests())
            n += r.path.rfind("/cat/", 0) == 0;
        return n;
    }

    Manifest manifest_at(const fs::path& school) const {
        auto m = read_manifest(school);
        EXPECT_TRUE(m) << school;
        return m.value_or(Manifest{});
    }

    standin::ServiceStandin services;
    standin::CatalogStandin catalog;
    kev::testing::TempDir tmp{"kev-catalog"};
    fs::path root;
    std::unique_ptr<api::ApiClient> client;
    Sent sent;
};

}  // namespace kev::ops::catalog::test
