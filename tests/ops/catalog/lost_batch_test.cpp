// An upload batch whose reply never came, applied by the service or not, first or second of its
// run, with a replacement in it whose picture the service already lists (the original of a photo
// the catalog holds only the preview of): over the next two synchronisations every photo is on
// the service once, and none the service never listed is called removed by it.
#include <algorithm>
#include <map>

#include "service_fixture.h"

namespace kev::ops::catalog::test {
namespace {

using nlohmann::json;
using standin::CatalogCall;
using standin::ReplyLoss;

class LostBatch : public ServiceFixture {
  protected:
    // Photo 500 listed with the original's MD5 and served as a preview, photo 501 with the MD5 of
    // the studio's small orig2.jpg.
    void start_with_photos() {
        fs::remove_all(root);
        fs::create_directories(root);
        catalog.put_file("p/500.webp", photo_at(180, 30, 40));
        catalog.put_file("p/501.webp", photo_at(181, 30, 40));
        put(tmp.path() / "original.jpg", original);
        const std::string ihash = hashes_of(tmp.path() / "original.jpg").ihash;
        catalog.set_cities(json::array({standin::cat_city(
            1, "Город",
            json::array({standin::cat_org(
                2, "Школа №1",
                json::array({standin::cat_teacher(
                    3, "Старый Учитель",
                    json::array({standin::cat_photo(500, digest::md5_hex(original), 30, 40,
                                                    "/cat/p/500.webp", false, ihash),
                                 standin::cat_photo(501, digest::md5_hex(small2), 48, 64, "",
                                                    true)}))}))}))}));
        put(folder / "orig2.jpg", small2);
        ASSERT_TRUE(restore(true));
    }

    bool logged_removed() const {
        const auto logs = sent.logs();
        return std::any_of(logs.begin(), logs.end(), [](const std::string& line) {
            return line.find("снято с сервера") != std::string::npos;
        });
    }

    const fs::path folder = school_dir / "Старый Учитель";
    const std::string original = photo_at(180, 96, 128);
    const std::string small2 = photo_at(181, 48, 64);
};

const char* fault_name(ReplyLoss loss) {
    switch (loss) {
        case ReplyLoss::BadGateway:
            return "applied, 502";
        case ReplyLoss::Dropped:
            return "applied, connection closed";
        case ReplyLoss::GatewayUnapplied:
            return "not applied, 502";
        case ReplyLoss::ClosedUnapplied:
            return "not applied, connection closed";
        default:
            return "";
    }
}

TEST_F(LostBatch, EveryPhotoIsOnTheServiceOnceAndNoneUnlistedIsCalledRemoved) {
    const ReplyLoss faults[] = {ReplyLoss::BadGateway, ReplyLoss::Dropped,
                                ReplyLoss::GatewayUnapplied, ReplyLoss::ClosedUnapplied};
    std::uint32_t seed = 200;
    for (const ReplyLoss fault : faults) {
        for (const bool second : {false, true}) {
            SCOPED_TRACE(
                fmt::format("{}, {} batch", fault_name(fault), second ? "second" : "first"));
            standin::CatalogServiceStandin service(catalog, service_push);
            start_with_photos();
            // Larger pictures go first: four of them fill a first batch that is answered.
            std::vector<std::string> expected{digest::md5_hex(original)};
            if (second) {
                for (int i = 0; i < 4; ++i) {
                    const std::string bytes = photo_at(seed++, 120, 160);
                    put(folder / fmt::format("big{}.jpg", i), bytes);
                    expected.push_back(digest::md5_hex(bytes));
                }
            }
            put(folder / "orig.jpg", original);
            const std::string big2 = photo_at(181, 96, 128);
            put(folder / "orig2_big.jpg", big2);
            expected.push_back(digest::md5_hex(big2));
            for (const char* name : {"p.jpg", "new1.jpg"}) {
                const std::string bytes = photo_at(seed++, 48, 64);
                put(folder / name, bytes);
                expected.push_back(digest::md5_hex(bytes));
            }
            std::sort(expected.begin(), expected.end());
            service.lose(CatalogCall::Upload, 1, fault, std::chrono::milliseconds(0),
                         second ? 1 : 0);
            const std::size_t files_before = service_push.uploaded_files().size();
            ASSERT_FALSE(sync());

            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(fmt::format("sync {} after", round + 1));
                service.next_round();
                auto r = sync();
                ASSERT_TRUE(r) << r.error() << ::testing::PrintToString(sent.logs());
                EXPECT_EQ(service_photos(service, "Старый Учитель"), expected)
                    << ::testing::PrintToString(sent.logs());
                EXPECT_FALSE(logged_removed()) << ::testing::PrintToString(sent.logs());
                no_twin_records();
            }
            // A photo of a batch the service took goes once; one it did not, once again.
            const bool applied = fault == ReplyLoss::BadGateway || fault == ReplyLoss::Dropped;
            std::map<std::string, std::size_t> sends;
            const std::vector<json> files = service_push.uploaded_files();
            for (std::size_t i = files_before; i < files.size(); ++i)
                ++sends[files[i].value("md5", "")];
            for (const auto& [md5, n] : sends)
                EXPECT_LE(n, applied ? 1u : 2u) << md5;
            const TeacherRec* t = teacher_rec(school_dir, "Старый Учитель");
            ASSERT_NE(t, nullptr);
            for (const PhotoRec& p : t->photos) {
                EXPECT_NE(p.state, STATE_SENT) << p.file;
                EXPECT_NE(p.state, STATE_REMOVED) << p.file;
            }
            EXPECT_EQ(get(folder / "orig.jpg"), original);
        }
    }
}

}  // namespace
}  // namespace kev::ops::catalog::test
