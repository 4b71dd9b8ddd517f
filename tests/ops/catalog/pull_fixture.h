// The pull's fixture: a pull or a restore of the stand-in's catalog, and the school of the cases.
#pragma once

#include "catalog_fixture.h"
#include "ops/catalog/pull.h"
#include "ops/catalog/restore.h"

namespace kev::ops::catalog::test {


using nlohmann::json;
using standin::cat_city;
using standin::cat_org;
using standin::cat_photo;
using standin::cat_teacher;
using standin::Reply;

// The default title has a colon, which folder names drop, so the manifest says "Школа: №5" while
// the folder is "Школа №5".
inline json one_school(json teachers, std::uint64_t city = 12, std::uint64_t org = 340,
                const std::string& title = "Школа: №5") {
    return json::array({cat_city(city, "Москва", json::array({cat_org(org, title, teachers)}))});
}

class Pull : public CatalogFixture {
  protected:
    CatalogText pull(bool merge) {
        auto server = fetch_server_catalog(*client);
        EXPECT_TRUE(server) << server.error();
        return run([&](const OpSender& s) {
            return apply_server_catalog(*client, root, *server, merge, s);
        });
    }
    CatalogText restore(bool merge) {
        return run([&](const OpSender& s) { return restore_catalog(*client, root, merge, s); });
    }
    // The result points into m, so callers keep the manifest in a named variable while they use
    // it. Id 0 finds the first photo that has no service id yet; an unknown id gives null.
    const PhotoRec* photo_of(const Manifest& m, std::uint64_t id) const {
        for (const TeacherRec& t : m.teachers) {
            for (const PhotoRec& p : t.photos) {
                if (p.photo_id == id)
                    return &p;
            }
        }
        return nullptr;
    }
    // Built from the base class's root, and anna from school, so the order of these two
    // declarations matters.
    const fs::path school = root / "Москва" / "Школа №5";
    const fs::path anna = school / "Иванова Анна";
};

}  // namespace kev::ops::catalog::test
