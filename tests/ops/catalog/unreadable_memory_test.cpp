// The journal's memory of what the service removed and of what went without an answer, with an
// entry that does not read: what reads is kept, what does not is named, and nothing is sent on a
// memory that did not read. A record's own bookkeeping count that does not read costs no record.
#include "service_fixture.h"

namespace kev::ops::catalog::test {
namespace {

using nlohmann::json;
using standin::CatalogCall;
using standin::ReplyLoss;

class UnreadableMemory : public ServiceFixture {};

TEST_F(UnreadableMemory, WhatReadsIsKeptWhatDoesNotIsNamedAndNothingIsSent) {
    struct Case {
        const char* key;
        json garbled;
        const char* named;
    };
    const Case cases[] = {
        {"unanswered_rows", json{{"kind", 5}}, "unanswered_rows[0]"},
        {"removed_by_service", json{{"photo_id", "x"}}, "removed_by_service[0]"},
    };
    std::uint32_t seed = 400;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        standin::CatalogServiceStandin service(catalog, service_push);
        start_catalog();
        const fs::path folder = school_dir / "Старый Учитель";
        put_photos(folder, seed, 2, "r");
        seed += 2;
        ASSERT_TRUE(sync());
        const std::string r0 = digest::md5_hex(get(folder / "r0.jpg"));
        ASSERT_TRUE(service.drop_photo(r0));
        ASSERT_TRUE(sync());  // the removal is remembered

        json file = json::parse(get(root / JOURNAL_FILE));
        ASSERT_TRUE(file.contains("removed_by_service"));
        json& list = file[c.key];
        if (!list.is_array())
            list = json::array();
        list.insert(list.begin(), c.garbled);
        put(root / JOURNAL_FILE, file.dump(2));
        const std::string garbled = get(root / JOURNAL_FILE);

        const JournalRootExtras extras = read_journal_extras(root);
        EXPECT_EQ(extras.unreadable, std::vector<std::string>{c.named});
        ASSERT_EQ(extras.removed_by_service.size(), 1u);
        EXPECT_EQ(extras.removed_by_service[0].md5, r0);

        const std::size_t uploads = service_push.uploaded_files().size();
        const std::size_t requests = services.site.requests().size();
        for (const bool over : {false, true}) {
            auto r = over ? restore(true) : sync();
            ASSERT_FALSE(r);
            EXPECT_NE(
                r.error().find(fmt::format("не читаются записи {} — каталог не изменён", c.named)),
                std::string::npos)
                << r.error();
        }
        EXPECT_EQ(services.site.requests().size(), requests);
        EXPECT_EQ(get(root / JOURNAL_FILE), garbled);

        // The entry mended, the removed photo stays removed.
        file[c.key].erase(file[c.key].begin());
        put(root / JOURNAL_FILE, file.dump(2));
        ASSERT_TRUE(sync());
        EXPECT_EQ(service_push.uploaded_files().size(), uploads);
        EXPECT_TRUE(fs::exists(folder / "r0.jpg"));
    }
}

TEST_F(UnreadableMemory, AGarbledStampOfAPhotoCostsNotTheSchoolsRecords) {
    standin::CatalogServiceStandin service(catalog, service_push);
    start_catalog();
    put_photos(school_dir / "Старый Учитель", 420, 2);
    ASSERT_TRUE(sync());
    const std::size_t uploads = service_push.uploaded_files().size();
    json m = json::parse(get(school_dir / MANIFEST_FILE));
    for (json& t : m["teachers"])
        for (json& p : t["photos"])
            p["size"] = "x";
    put(school_dir / MANIFEST_FILE, m.dump(2));
    const auto read = read_manifest(school_dir);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->teachers.size(), 1u);
    EXPECT_EQ(read->teachers[0].photos.size(), 2u);
    for (int round = 0; round < 2; ++round) {
        auto r = sync();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(service_push.uploaded_files().size(), uploads);
        no_twin_records();
    }
}

}  // namespace
}  // namespace kev::ops::catalog::test
