// The catalog fixture with the service's push routes, and a catalog of one city, one school and
// one teacher that the service knows already.
#pragma once

#include <string>
#include <utility>

#include "catalog_fixture.h"
#include "ops/catalog/catalog_tree.h"
#include "ops/catalog/push.h"
#include "ops/photos/image_hashes.h"
#include "standin/catalog_push_standin.h"

namespace kev::ops::catalog::test {

class PushFixture : public CatalogFixture {
  protected:
    CatalogText push(std::optional<std::uint64_t> album_id = std::nullopt) {
        return run(
            [&](const OpSender& s) { return push_catalog_changes(*client, root, album_id, s); });
    }

    // Тверь (69) / Гимназия №5 (410) / Иванова Анна (9), with the city in the journal.
    void known_school() {
        fs::create_directories(anna);
        Manifest m{1, "ref-school", 69, 410, "Гимназия №5", {}};
        m.teachers.push_back(TeacherRec{"ref-anna", 9, "Иванова Анна", "Иванова Анна", {}});
        ASSERT_TRUE(write_manifest(school, m));
        Journal j;
        j.cities.push_back(CityDir{"Тверь", 69, "ref-city", "Тверь"});
        ASSERT_TRUE(write_catalog_journal(root, j));
    }
    void add_journal_photo(const std::string& key, JournalPhoto photo) {
        Journal j = read_catalog_journal(root);
        j.photos[key] = std::move(photo);
        ASSERT_TRUE(write_catalog_journal(root, j));
    }
    photos::ImageHashes hashes_of(const fs::path& file) const {
        auto h = photos::image_hashes_of_file(file);
        EXPECT_TRUE(h) << file;
        return h ? *h : photos::ImageHashes{};
    }
    // A journal photo of teacher 9 with the fingerprints of `like` and its own size and file.
    JournalPhoto journal_photo_like(const fs::path& like, const std::string& file, std::uint64_t w,
                                    std::uint64_t h, std::uint64_t sotr_id = 9) const {
        const auto x = hashes_of(like);
        return JournalPhoto{x.md5, x.ihash, x.ph64, x.dhash, w, h, 69, 410, sotr_id, file};
    }
    const TeacherRec& anna_rec(const Manifest& m) const {
        for (const TeacherRec& t : m.teachers) {
            if (t.sotr_id == 9u)
                return t;
        }
        ADD_FAILURE() << "no teacher 9";
        static const TeacherRec none;
        return none;
    }
    // How many teacher records of all manifests name the folder, and their photo records.
    std::pair<std::size_t, std::size_t> records_of(const std::string& dir) const {
        std::size_t teachers = 0, photos = 0;
        for (const CatalogOrgFolder& f : find_catalog_org_folders(root)) {
            for (const TeacherRec& t : f.manifest.teachers) {
                if (t.dir == dir) {
                    ++teachers;
                    photos += t.photos.size();
                }
            }
        }
        return {teachers, photos};
    }
    std::size_t requests_to(const std::string& path) const {
        return services.site.requests_to(path).size();
    }

    standin::CatalogPushStandin service_push{services.site};
    const fs::path city = root / "Тверь";
    const fs::path school = city / "Гимназия №5";
    const fs::path anna = school / "Иванова Анна";
};

}  // namespace kev::ops::catalog::test
