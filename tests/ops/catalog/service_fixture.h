// The push fixture over a service that applies what it is sent and can lose its replies, with a
// client whose requests give up soon (a late answer is a time-out here), a known catalog to start
// from and the studio's ways of putting photos in.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/config.h"
#include "ops/catalog/push.h"
#include "ops/catalog/restore.h"
#include "push_fixture.h"
#include "standin/catalog_service_standin.h"
#include "support/time_scale.h"

namespace kev::ops::catalog::test {

// A client of the stand-in in `base` whose requests give up soon, so that a late answer is a
// time-out here.
inline auto quick_client(const std::filesystem::path& base) {
    auto config = api::load_config(base);
    api::ClientTimeouts quick;
    quick.request = kev::testing::scaled(std::chrono::milliseconds(700));
    auto made = api::ApiClient::create(base, config.value(), quick);
    made->set_token("tok-cat");
    return made;
}

// A copy that keeps every file's modification time, as a kill leaves the files.
inline void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    fs::create_directories(to.parent_path());
    fs::copy(from, to, fs::copy_options::recursive);
    for (const auto& e : fs::recursive_directory_iterator(from)) {
        if (e.is_regular_file())
            fs::last_write_time(to / fs::relative(e.path(), from), e.last_write_time());
    }
}

class ServiceFixture : public PushFixture {
  protected:
    ServiceFixture() { client = quick_client(tmp.path()); }

    CatalogText sync() {
        return run([&](const OpSender& s) { return sync_catalog(*client, root, std::nullopt, s); });
    }
    CatalogText restore(bool merge) {
        return run([&](const OpSender& s) { return restore_catalog(*client, root, merge, s); });
    }

    // Город (1) / Школа №1 (2) / Старый Учитель (3), restored into an empty root.
    void start_catalog() {
        fs::remove_all(root);
        fs::create_directories(root);
        catalog.set_cities(nlohmann::json::array(
            {standin::cat_city(1, "Город",
                               nlohmann::json::array({standin::cat_org(
                                   2, "Школа №1",
                                   nlohmann::json::array({standin::cat_teacher(
                                       3, "Старый Учитель", nlohmann::json::array())}))}))}));
        auto r = restore(true);
        ASSERT_TRUE(r) << r.error();
    }

    // n photo files p{i}.jpg of the folder from seed first on; their MD5s, sorted.
    std::vector<std::string> put_photos(const fs::path& folder, std::uint32_t first, std::size_t n,
                                        const std::string& stem = "p") {
        std::vector<std::string> md5s;
        for (std::size_t i = 0; i < n; ++i) {
            const std::string bytes = photo_at(first + std::uint32_t(i), 48, 64);
            put(folder / fmt::format("{}{}.jpg", stem, i), bytes);
            md5s.push_back(digest::md5_hex(bytes));
        }
        std::sort(md5s.begin(), md5s.end());
        return md5s;
    }

    // The MD5s of the photos the service holds of the teachers of this fio, sorted.
    std::vector<std::string> service_photos(const standin::CatalogServiceStandin& service,
                                            const std::string& fio) const {
        auto md5s = service.photos_of(fio);
        std::sort(md5s.begin(), md5s.end());
        return md5s;
    }

    // Each service id held by one record only, over all manifests.
    void no_twin_records() const {
        std::map<std::uint64_t, int> teachers, schools;
        for (const CatalogOrgFolder& f : find_catalog_org_folders(root)) {
            if (f.manifest.org_id != 0) {
                EXPECT_EQ(++schools[f.manifest.org_id], 1)
                    << "school " << f.manifest.org_id << " twice, " << f.org_dir;
            }
            for (const TeacherRec& t : f.manifest.teachers) {
                if (t.sotr_id) {
                    EXPECT_EQ(++teachers[*t.sotr_id], 1) << "teacher " << *t.sotr_id << " twice";
                }
            }
        }
    }

    const TeacherRec* teacher_rec(const fs::path& folder, const std::string& dir) const {
        static Manifest m;
        m = manifest_at(folder);
        for (const TeacherRec& t : m.teachers)
            if (t.dir == dir)
                return &t;
        return nullptr;
    }

    const fs::path school_dir = root / "Город" / "Школа №1";
};

}  // namespace kev::ops::catalog::test
