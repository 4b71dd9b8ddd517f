// One catalog operation at a time on a catalog folder: while another run holds the folder's
// lock file (another process, or another thread of this one), each operation is refused with a
// text that names the running one and touches neither the disk nor the service.
#include "ops/catalog/catalog_operations.h"

#include <fmt/format.h>

#include "ops/catalog/catalog_names.h"
#include "platform/operation_lock.h"
#include "push_fixture.h"

namespace kev::ops::catalog::test {
namespace {

using nlohmann::json;
using platform::OperationLock;

class CatalogLock : public PushFixture {
  protected:
    void SetUp() override {
        known_school();
        put(anna / "new.jpg", picture(1));
        catalog.set_cities(json::array({standin::cat_city(
            69, "Тверь",
            json::array({standin::cat_org(
                410, "Гимназия №5",
                json::array({standin::cat_teacher(9, "Иванова Анна", json::array())}))}))}));
    }
    CatalogResult sync() {
        return run([&](const OpSender& s) { return run_sync_catalog(*client, root, {}, s); });
    }
    fs::path lock_file() const { return root / CATALOG_LOCK_FILE; }
};

TEST_F(CatalogLock, ASecondRunIsRefusedWithTheNameOfTheFirst) {
    const std::string manifest = get(school / MANIFEST_FILE);
    const std::string journal = get(root / JOURNAL_FILE);
    api::Album album;
    album.id = 55;
    const struct {
        const char* holder;
        std::string text;
    } holders[] = {
        {SYNC_CATALOG_LABEL,
         "каталог учителей занят: уже идёт операция «Синхронизировать "
         "каталог» — дождитесь её окончания и запустите снова"},
        {RESTORE_CATALOG_LABEL,
         "каталог учителей занят: уже идёт операция «Восстановить каталог "
         "с сервера» — дождитесь её окончания и запустите снова"},
        // Read before the holder wrote its name; a hostile name shows escaped.
        {"", "каталог учителей занят другой операцией — дождитесь её окончания и запустите снова"},
        {"a\nb",
         "каталог учителей занят: уже идёт операция «a\\nb» — дождитесь её окончания и "
         "запустите снова"},
    };
    for (const auto& h : holders) {
        SCOPED_TRACE(h.holder);
        const auto first = OperationLock::try_take(lock_file(), h.holder);
        ASSERT_TRUE(first.held());
        const std::function<CatalogResult(const OpSender&)> operations[] = {
            [&](const OpSender& s) { return run_sync_catalog(*client, root, 7, s); },
            [&](const OpSender& s) { return run_restore_catalog(*client, root, true, s); },
            [&](const OpSender& s) { return run_restore_catalog(*client, root, false, s); },
            [&](const OpSender& s) {
                return run_refill_catalog(*client, root, album, tmp.path() / "order", s);
            },
        };
        for (const auto& op : operations) {
            auto r = run(op);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), h.text);
        }
        EXPECT_TRUE(services.site.requests().empty());
        EXPECT_EQ(get(school / MANIFEST_FILE), manifest);
        EXPECT_EQ(get(root / JOURNAL_FILE), journal);
        EXPECT_FALSE(fs::exists(root / (std::string(JOURNAL_FILE) + ".bak")));
    }

    // Once the first run ends, the next one runs.
    auto r = sync();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(service_push.uploaded_files().size(), 1u);
}

TEST_F(CatalogLock, AnOperationHoldsTheLockForItsWholeRunAndItsFileIsNoCatalogContent) {
    std::vector<std::pair<bool, std::string>> seen;
    service_push.script_upload([&](const json& body, std::size_t) {
        const auto second = OperationLock::try_take(lock_file(), "второй");
        seen.emplace_back(second.busy(), second.holder());
        return standin::Reply::json(service_push.answer_upload(body).dump());
    });
    auto r = sync();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(seen, (std::vector<std::pair<bool, std::string>>{{true, SYNC_CATALOG_LABEL}}));
    EXPECT_TRUE(OperationLock::try_take(lock_file(), "после").held());

    // The lock file stays in the root; the next run takes it for no city, school or photo.
    ASSERT_TRUE(fs::is_regular_file(lock_file()));
    r = sync();
    ASSERT_TRUE(r) << r.error();
    EXPECT_NE(r->find("создано: городов 0, школ 0, учителей 0;"), std::string::npos) << *r;
    EXPECT_EQ(read_catalog_journal(root).cities.size(), 1u);
    EXPECT_EQ(find_catalog_org_folders(root).size(), 1u);
}

}  // namespace
}  // namespace kev::ops::catalog::test
