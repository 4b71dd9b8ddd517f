// A getcat reply with bytes after its value (after a NUL byte, say) is no catalog: the restore
// ends with an error and leaves the catalog folder as it was, instead of merging what the cut
// reply lists (an empty catalog would remove every restored teacher's folder).
#include <map>

#include "catalog_fixture.h"
#include "ops/catalog/restore.h"
#include "ops/catalog/server_catalog.h"

namespace kev::ops::catalog::test {
namespace {

using nlohmann::json;
using standin::cat_city;
using standin::cat_org;
using standin::cat_photo;
using standin::cat_teacher;

// Every folder and file below root, with each file's bytes.
std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(e.path(), root).string();
        out[name] = e.is_directory() ? "<folder>" : get(e.path());
    }
    return out;
}

using ReplyEnd = CatalogFixture;

TEST_F(ReplyEnd, BytesAfterTheValueRefuseTheReplyAndChangeNothing) {
    const json cities = json::array({cat_city(
        12, "Москва",
        json::array({cat_org(
            340, "Школа 5",
            json::array({cat_teacher(
                9, "Иванова Анна",
                json::array({cat_photo(9201, "m9201", 24, 32, "/cat/Москва/9201.webp")}))}))}))});
    catalog.put_file("Москва/9201.webp", picture(1));
    catalog.set_cities(cities);
    const auto restore = [&] {
        return run([&](const OpSender& s) { return restore_catalog(*client, root, true, s); });
    };
    ASSERT_TRUE(restore());
    const auto before = tree_of(root);
    ASSERT_TRUE(before.contains("Москва/Школа 5/Иванова Анна/9201.webp"));

    const std::string whole = json{{"cities", cities}}.dump();
    for (const std::string& reply : {whole + std::string("\0 trailing", 10),
                                     std::string("{\"cities\":[]}\0{\"garbage\": true", 31)}) {
        services.site.route("GET", "/api/getcat", standin::Reply::json(reply));
        EXPECT_EQ(fetch_server_catalog(*client).error(), "getcat: сервер вернул не JSON");
        const auto r = restore();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "getcat: сервер вернул не JSON");
        EXPECT_FALSE(sent.logged("фото 9201 снято с сервера"));
        EXPECT_EQ(tree_of(root), before);
    }
}

}  // namespace
}  // namespace kev::ops::catalog::test
