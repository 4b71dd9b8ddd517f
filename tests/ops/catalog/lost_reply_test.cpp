// A cattree_batch whose rows the service applied but whose answer never arrived (an error
// status, a dropped connection): the next synchronisations bind the folders to what the service
// made, so that each folder keeps one record and each photo goes up once.
#include <map>
#include <memory>
#include <mutex>

#include "ops/catalog/push.h"
#include "ops/catalog/restore.h"
#include "push_fixture.h"

namespace kev::ops::catalog::test {
namespace {

using nlohmann::json;
using standin::Fault;
using standin::Reply;

// The service's catalog as it grows: the tree rows make cities, schools and teachers (a row
// sent again under the same local_ref answers with the id it had), the uploads make photos,
// and getcat lists them all.
class GrowingService {
  public:
    GrowingService(standin::CatalogStandin& catalog, standin::CatalogPushStandin& push)
        : catalog_(catalog) {
        push.script_tree([this](const json& rows, std::size_t) {
            json answer = apply_rows(rows);
            std::lock_guard lock(mu_);
            if (lost_answers_ > 0) {
                --lost_answers_;
                return lost_;
            }
            return Reply::json(json{{"rows", answer}}.dump());
        });
        push.script_upload([this](const json& body, std::size_t) {
            return Reply::json(apply_upload(body).dump());
        });
    }

    // The next n tree requests are applied, but answered so.
    void lose_answers(std::size_t n, Reply reply) {
        std::lock_guard lock(mu_);
        lost_answers_ = n;
        lost_ = std::move(reply);
    }

  private:
    std::uint64_t id_of(const std::string& local_ref, const json& given) {
        if (given.is_number_unsigned())
            return given.get<std::uint64_t>();
        auto [it, made] = ids_.try_emplace(local_ref, next_id_);
        next_id_ += made ? 1 : 0;
        return it->second;
    }

    // An element of list with this id key, appended when missing.
    static json& member(json& list, const char* key, std::uint64_t id, json fresh) {
        for (json& e : list) {
            if (e.value(key, std::uint64_t{0}) == id)
                return e;
        }
        list.push_back(std::move(fresh));
        return list.back();
    }

    json apply_rows(const json& rows) {
        std::lock_guard lock(mu_);
        json answer = json::array();
        catalog_.edit_reply([&](json& reply) {
            for (const json& c : rows) {
                const std::string city_ref = c.value("local_ref", "");
                const std::uint64_t city_id = id_of(city_ref, c["city"]["id"]);
                answer.push_back({{"kind", "city"}, {"local_ref", city_ref}, {"id", city_id}});
                json& city = member(reply["cities"], "id_city", city_id,
                                    standin::cat_city(city_id, c["city"]["title"], json::array()));
                for (const json& o : c["orgs"]) {
                    const std::string org_ref = o.value("local_ref", "");
                    const std::uint64_t org_id = id_of(org_ref, o["id"]);
                    answer.push_back({{"kind", "org"}, {"local_ref", org_ref}, {"id", org_id}});
                    json& org = member(city["orgs"], "id_org", org_id,
                                       standin::cat_org(org_id, o["title"], json::array()));
                    for (const json& t : o["teachers"]) {
                        const std::string ref = t.value("local_ref", "");
                        const std::uint64_t sotr_id = id_of(ref, json());
                        answer.push_back(
                            {{"kind", "teacher"}, {"local_ref", ref}, {"id", sotr_id}});
                        member(org["teachers"], "id_sotr", sotr_id,
                               standin::cat_teacher(sotr_id, t["fio"], json::array()));
                    }
                }
            }
        });
        return answer;
    }

    json apply_upload(const json& body) {
        std::lock_guard lock(mu_);
        json result = json::array();
        catalog_.edit_reply([&](json& reply) {
            for (const json& f : body["files"]) {
                const std::uint64_t photo_id = next_id_++;
                for (json& city : reply["cities"]) {
                    for (json& org : city["orgs"]) {
                        for (json& t : org["teachers"]) {
                            if (t["id_sotr"] == f["teacher_id"])
                                t["photos"].push_back(standin::cat_photo(
                                    photo_id, f["md5"], f["width"], f["height"], "", true));
                        }
                    }
                }
                result.push_back(
                    {{"client_ref", f["client_ref"]}, {"photo_id", photo_id}, {"created", true}});
            }
        });
        return {{"result", result}};
    }

    standin::CatalogStandin& catalog_;
    std::mutex mu_;
    std::map<std::string, std::uint64_t> ids_;
    std::uint64_t next_id_ = 1001;
    std::size_t lost_answers_ = 0;
    Reply lost_;
};

class LostTreeReply : public PushFixture {
  protected:
    CatalogText sync() {
        return run([&](const OpSender& s) { return sync_catalog(*client, root, std::nullopt, s); });
    }
    // The records of every manifest whose folder is named dir, and their photo records.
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
    // How many teachers of the service carry this fio.
    std::size_t service_teachers(const std::string& fio) {
        std::size_t n = 0;
        catalog.edit_reply([&](json& reply) {
            for (const json& c : reply["cities"])
                for (const json& org : c["orgs"])
                    for (const json& t : org["teachers"])
                        n += t["fio"] == fio;
        });
        return n;
    }
};

TEST_F(LostTreeReply, EachPhotoGoesUpOnceAndEachFolderKeepsOneRecord) {
    struct Case {
        const char* name;
        Reply lost;
        fs::path teacher;  // below the root: a new teacher, of a known or a new school or city
    };
    Reply dropped = Reply::json(R"({"rows": [{"kind": "city", "local_ref": "x", "id": 1}]})");
    dropped.fault = Fault::CloseMidBody;
    const Case cases[] = {
        {"502, a new teacher", Reply::html(502), fs::path("Город") / "Школа №1" / "Новый Учитель"},
        {"502, a new school", Reply::html(502),
         fs::path("Город") / "Новая школа" / "Новый Учитель"},
        {"dropped, a new teacher", dropped, fs::path("Город") / "Школа №1" / "Новый Учитель"},
        {"dropped, a new city", dropped, fs::path("Новый город") / "Школа" / "Новый Учитель"},
    };
    GrowingService service(catalog, service_push);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directories(root);
        catalog.set_cities(json::array({standin::cat_city(
            1, "Город",
            json::array({standin::cat_org(
                2, "Школа №1",
                json::array({standin::cat_teacher(3, "Старый Учитель", json::array())}))}))}));
        const std::size_t uploaded = service_push.uploaded_files().size();
        const std::size_t trees = service_push.tree_bodies().size();
        auto r = run([&](const OpSender& s) { return restore_catalog(*client, root, true, s); });
        ASSERT_TRUE(r) << r.error();

        put(root / c.teacher / "a.jpg", photo_at(1, 48, 64));
        put(root / c.teacher / "b.jpg", photo_at(2, 64, 48));
        service.lose_answers(1, c.lost);
        r = sync();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().rfind("cattree_batch: ", 0), 0u) << r.error();
        EXPECT_EQ(service_teachers("Новый Учитель"), 1u);

        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(round);
            r = sync();
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(service_push.uploaded_files().size(), uploaded + 2);
            const auto records = records_of("Новый Учитель");
            EXPECT_EQ(records.first, 1u);   // teacher records for the folder
            EXPECT_EQ(records.second, 2u);  // their photo records
            EXPECT_EQ(service_teachers("Новый Учитель"), 1u);
        }
        // The folder's record is the one the lost request named, bound to the service's
        // teacher.
        const auto bodies = service_push.tree_bodies();
        ASSERT_GT(bodies.size(), trees);
        std::string sent_ref;
        for (const json& row : bodies[trees])
            for (const json& org : row["orgs"])
                for (const json& t : org["teachers"])
                    if (t["fio"] == "Новый Учитель")
                        sent_ref = t["local_ref"];
        const Manifest m = manifest_at(root / c.teacher.parent_path());
        ASSERT_EQ(m.teachers.size(), c.teacher.parent_path().filename() == "Школа №1" ? 2u : 1u);
        EXPECT_EQ(m.teachers.back().local_ref, sent_ref);
        EXPECT_TRUE(m.teachers.back().sotr_id);
        EXPECT_EQ(get(root / c.teacher / "a.jpg"), photo_at(1, 48, 64));
        EXPECT_EQ(get(root / c.teacher / "b.jpg"), photo_at(2, 64, 48));
    }
}

}  // namespace
}  // namespace kev::ops::catalog::test
