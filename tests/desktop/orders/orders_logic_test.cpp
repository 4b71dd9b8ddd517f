// The order list rules, the order lines and the folder check and set-up, without windows.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "api/api_client.h"
#include "api/state_files.h"
#include "desktop/orders/order_list.h"
#include "desktop/orders/order_rights.h"
#include "standin/standin.h"
#include "support/temp_dir.h"
#include "util/digest.h"
#include "util/file_io.h"

namespace fs = std::filesystem;
using namespace kev::desktop::orders;
using kev::api::Album;
using kev::api::Tariff;
using kev::standin::Reply;

namespace {

Album album(std::uint64_t id, std::string title, std::string org, std::string status,
            std::uint64_t id_status) {
    Album a;
    a.id = id;
    a.title = std::move(title);
    a.org_name = std::move(org);
    a.status = std::move(status);
    a.id_status = id_status;
    a.album_title = "Классика";
    return a;
}

// Keeps the list's order, so comparing with an expected vector checks sorting as well as
// filtering.
std::vector<std::uint64_t> ids(const std::vector<Album>& list) {
    std::vector<std::uint64_t> out;
    for (const auto& a : list)
        out.push_back(a.id);
    return out;
}

}  // namespace

// An order counts as in work when id_status is 1 or its status is exactly «В работе». So 12 stays
// although it reads «Сдан», 4 stays with an empty status, and 3 goes because it meets neither
// condition. Of the two orders numbered 9 the lower-case one is dropped, which leaves 9Г in second
// place.
TEST(OrderList, InWorkFilterAndHighestIdFirst) {
    const std::vector<Album> page = {
        album(7, "7А", "Школа 1", "В работе", 0),
        album(12, "11Б", "Гимназия", "Сдан", 1),
        album(9, "9В", "Лицей", "в работе", 0),  // lower case: not in work
        album(3, "3Г", "Школа 2", "Архив", 2),
        album(9, "9Г", "Лицей", "В работе", 0),     // equal id keeps service order
        album(5, "5Д", "Школа 3", "В работе ", 0),  // trailing blank: not exact
        album(4, "4Е", "Школа 4", "", 1),
    };
    const auto kept = orders_in_work(page);
    EXPECT_EQ(ids(kept), (std::vector<std::uint64_t>{12, 9, 7, 4}));
    EXPECT_EQ(kept[1].title, "9Г");
    EXPECT_TRUE(orders_in_work({album(1, "a", "b", "Сдан", 0)}).empty());
}

// The query is trimmed and looked for, Cyrillic case ignored, inside both title and school name:
// «Гимназия» finds 3 through its title and 2 through its org_name. Hits keep the cache's order,
// and a query of blanks alone gives the whole list back.
TEST(OrderList, SearchIgnoresCaseAndBlanks) {
    const std::vector<Album> cache = {
        album(3, "11 ГИМНАЗИЯ выпуск", "Школа 5", "В работе", 1),
        album(2, "4А", "гимназия №2", "В работе", 1),
        album(1, "7Б", "Лицей", "В работе", 1),
    };
    struct Case {
        const char* text;
        std::vector<std::uint64_t> ids;
    };
    const Case cases[] = {
        {"  Гимназия \t", {3, 2}}, {"   ", {3, 2, 1}}, {"", {3, 2, 1}}, {"лиц", {1}},
        {"нет такого", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(search_orders(cache, c.text)), c.ids) << c.text;
}

// Row ids travel as text and parse_row_id turns them back into numbers, with 0 standing for no
// valid id. The entire text has to be a number, so «4x» fails, and a minus sign is refused instead
// of wrapping round to a huge unsigned value.
TEST(OrderList, RowsAndRowIds) {
    const auto rows = build_order_rows({album(42, "Title", "Org", "В работе", 1)});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (OrderRow{"42", "Org", "В работе", "Title"}));
    EXPECT_EQ(parse_row_id("42"), 42u);
    EXPECT_EQ(parse_row_id("+42"), 42u);
    EXPECT_EQ(parse_row_id("4x"), 0u);
    EXPECT_EQ(parse_row_id(""), 0u);
    EXPECT_EQ(parse_row_id("-1"), 0u);
}

// A free tariff that is not a demo gets the short line whatever pay_need says, here 50. Otherwise
// the title is named and pay_need decides: up to and including 10 counts as paid, negative sums
// too, and 11 already asks for payment. Access reads as open in both outcomes.
TEST(OrderLines, TariffLine) {
    struct Case {
        std::int64_t isfree, isdemo, pay_need;
        const char* line;
    };
    const Case cases[] = {
        {1, 0, 50, "Доступ открыт"},
        {1, 1, 0, "Тариф «Стандарт»: оплачен, доступ открыт"},
        {0, 0, 10, "Тариф «Стандарт»: оплачен, доступ открыт"},
        {0, 0, 11, "Тариф «Стандарт»: требует оплаты, доступ открыт"},
        {0, 0, -5, "Тариф «Стандарт»: оплачен, доступ открыт"},
    };
    for (const auto& c : cases) {
        Tariff t;
        t.title = "Стандарт";
        t.isfree = c.isfree;
        t.isdemo = c.isdemo;
        t.pay_need = c.pay_need;
        EXPECT_EQ(order_tariff_line(t), c.line);
    }
    const Album a = album(77, "4А", "Школа 5", "В работе", 1);
    EXPECT_EQ(order_title_line(a), "4А, ID 77");
    EXPECT_EQ(order_details_line(a), "Школа 5 · макет «Классика» · статус «В работе»");
}

// SetUp leaves a client with a token and a folder holding order 77, so a test is left to script
// the replies under /api/77. The configuration is written before the client is created from the
// same base folder.
class OrderCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        service_.write_config(base_);
        client_ = kev::api::ApiClient::create(base_);
        client_->set_token("tok");
        ASSERT_TRUE(
            kev::api::write_album_info(order_, album(77, "4А", "Школа 5", "В работе", 1)).ok());
    }
    kev::standin::ServiceStandin service_;
    kev::testing::TempDir base_dir_{"kev-orders-base"};
    kev::testing::TempDir order_dir_{"kev-orders-order"};
    // Members are initialised in the order they are declared, so the two TempDir objects must stay
    // above the paths taken from them.
    fs::path base_ = base_dir_.path();
    fs::path order_ = order_dir_.path();
    std::unique_ptr<kev::api::ApiClient> client_;
};

TEST_F(OrderCheck, RightsOfAnOwnedOrder) {
    service_.site.route("GET", "/api/77/isuseralbum", Reply::json(R"({"res":1})"));
    service_.site.route(
        "GET", "/api/77/getrights",
        Reply::json(
            R"({"data":{"title":"Премиум","pay_need":20,"isfree":0,"isdemo":0,"uch_cat":1}})"));
    auto rights = check_order_rights(*client_, order_);
    ASSERT_TRUE(rights.ok()) << rights.error();
    // Title and details come from album.info on disk, the tariff line from the getrights reply;
    // pay_need 20 lies above the limit of 10, hence «требует оплаты».
    EXPECT_EQ(rights->order_title, "4А, ID 77");
    EXPECT_EQ(rights->order_details, "Школа 5 · макет «Классика» · статус «В работе»");
    EXPECT_EQ(rights->order_tariff, "Тариф «Премиум»: требует оплаты, доступ открыт");
    EXPECT_EQ(rights->album_id, 77u);
    EXPECT_EQ(rights->tariff.uch_cat, 1);
}

TEST_F(OrderCheck, Failures) {
    service_.site.route("GET", "/api/77/isuseralbum", Reply::json(R"({"res":false})"));
    auto foreign = check_order_rights(*client_, order_);
    ASSERT_FALSE(foreign.ok());
    EXPECT_EQ(foreign.error(), "Заказ 77 не принадлежит этой учётной записи.");

    const kev::testing::TempDir empty_dir("kev-orders-empty");
    const fs::path empty = empty_dir.path();
    auto missing = check_order_rights(*client_, empty);
    EXPECT_FALSE(missing.ok());
    // Without an album.info the check has to fail before it asks the service, otherwise a request
    // for order 0 would show up here.
    EXPECT_TRUE(service_.site.requests_to("/api/0/isuseralbum").empty());

    // The ownership route still answers false at this point, yet the error has to speak of the
    // session: a missing token takes precedence over who owns the order.
    client_->clear_token();
    auto signed_out = check_order_rights(*client_, order_);
    ASSERT_FALSE(signed_out.ok());
    EXPECT_NE(signed_out.error().find("сессия истекла"), std::string::npos) << signed_out.error();

    client_->set_token("tok");
    // Routing the same path again replaces the earlier reply. Ownership must pass now, or the
    // check would stop there and not report the 500 from getrights.
    service_.site.route("GET", "/api/77/isuseralbum", Reply::json(R"({"res":1})"));
    service_.site.route("GET", "/api/77/getrights", Reply::json(R"({"error":"boom"})", 500));
    auto server_error = check_order_rights(*client_, order_);
    ASSERT_FALSE(server_error.ok());
    EXPECT_NE(server_error.error().find("500"), std::string::npos) << server_error.error();
}

// Setting up order 6 again in its own folder rewrites album.info, «old» becoming «new», and adds
// the capture folders, while files already lying there survive.
TEST(OrderFolder, InitRewritesTheFoldersOwnOrderAndKeepsFolders) {
    const kev::testing::TempDir folder_dir("kev-orders-init");
    const fs::path folder = folder_dir.path();
    ASSERT_TRUE(kev::api::write_album_info(folder, album(6, "old", "o", "s", 1)).ok());
    fs::create_directories(folder / "album" / "jpg");
    ASSERT_TRUE(kev::fileio::write_file_atomic(folder / "album" / "jpg" / "keep.jpg", "x").ok());
    ASSERT_TRUE(init_order_folder(album(6, "new", "n", "В работе", 1), folder).ok());
    EXPECT_EQ(kev::api::read_album_info(folder)->id, 6u);
    EXPECT_EQ(kev::api::read_album_info(folder)->title, "new");
    EXPECT_TRUE(fs::is_directory(folder / "capturedphotos" / "Demo" / "jpg"));
    EXPECT_TRUE(fs::is_directory(folder / "capturedphotos" / "Demo" / "cr3"));
    EXPECT_TRUE(fs::exists(folder / "album" / "jpg" / "keep.jpg"));

    const kev::testing::TempDir blocked_dir("kev-orders-blocked");
    const fs::path blocked = blocked_dir.path();
    ASSERT_TRUE(kev::fileio::write_file_atomic(blocked / "album", "a file, not a folder").ok());
    auto failed = init_order_folder(album(6, "new", "n", "В работе", 1), blocked);
    ASSERT_FALSE(failed.ok());
    // rfind with position 0 is a starts-with test; the reason that follows the colon is left
    // unchecked.
    EXPECT_EQ(failed.error().rfind("Не удалось создать " + (blocked / "album").string() + ": ", 0),
              0u)
        << failed.error();
    // The capture folders are there even though the call failed, so a failure of this kind does
    // not mean an untouched folder.
    EXPECT_TRUE(fs::is_directory(blocked / "capturedphotos" / "Demo" / "cr3"));
}

// Another order's folder is refused before anything is written: its album.info, and so its
// photos, stay that order's.
TEST(OrderFolder, InitRefusesAFolderOfAnotherOrder) {
    const kev::testing::TempDir folder_dir("kev-orders-other");
    const fs::path folder = folder_dir.path();
    ASSERT_TRUE(kev::api::write_album_info(folder, album(5, "11А", "o", "s", 1)).ok());
    const std::string before = kev::fileio::read_file(folder / "album.info").value();
    auto refused = init_order_folder(album(6, "new", "n", "В работе", 1), folder);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "В папке " + folder.string() +
                                   " уже лежит другой заказ: ID 5 «11А». Выберите пустую папку "
                                   "или папку заказа 6.");
    EXPECT_EQ(kev::fileio::read_file(folder / "album.info").value(), before);
    // The ids 5 and 6 are compared before directories are made, so a refusal leaves no capture
    // folders behind.
    EXPECT_FALSE(fs::exists(folder / "capturedphotos"));

    // a descriptor that does not read may belong to any order: refused as well
    ASSERT_TRUE(kev::fileio::write_file_atomic(folder / "album.info", "{broken").ok());
    refused = init_order_folder(album(6, "new", "n", "В работе", 1), folder);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rfind("В папке " + folder.string() +
                                        " уже есть album.info, и он не "
                                        "читается (",
                                    0),
              0u)
        << refused.error();
    EXPECT_EQ(kev::fileio::read_file(folder / "album.info").value(), "{broken");

    // an empty folder and a folder that does not exist yet are taken
    const kev::testing::TempDir empty_dir("kev-orders-empty");
    EXPECT_TRUE(init_order_folder(album(6, "new", "n", "В работе", 1), empty_dir.path()).ok());
    EXPECT_TRUE(
        init_order_folder(album(6, "new", "n", "В работе", 1), empty_dir.path() / "a" / "b").ok());
    EXPECT_EQ(kev::api::read_album_info(empty_dir.path() / "a" / "b")->id, 6u);
}
