// The upload of finished pages: one body per album folder with its pages in page order, the
// service's verdict per album, and the preconditions.
#include "ops/layouts/layout_upload.h"

#include <span>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "files_test_support.h"
#include "ops/layouts/page_order.h"
#include "ops/photos/fixtures.h"
#include "ops/photos/webp_codec.h"
#include "standin/finishing_routes.h"
#include "util/base64.h"
#include "util/text.h"

namespace kev::ops::layouts {
namespace {

namespace fs = std::filesystem;
using ops::test::run_op;
using ops::test::Sent;
using ops::test::write_bytes;

// Expected text of a fully accepted run. The noun after each count takes its Russian plural form,
// so done_text(1, 2) reads "1 макет, 2 страницы".
std::string done_text(int albums, int pages) {
    return fmt::format(
        "Макеты загружены: {} {}, {} {}. Статус заказов изменён на «макет загружен».", albums,
        text::count_form(albums, "макет", "макета", "макетов"), pages,
        text::count_form(pages, "страница", "страницы", "страниц"));
}

// Pins how a page number is read from a file name: the last extension is dropped, and what follows
// the last hyphen must be digits only. Anything else gives 0, the same as a cover. "a-2.tar.jpg"
// leaves "2.tar" and gives 0, while "a--5.jpg" gives 5 because the second hyphen is the separator.
// 4294967295 is the largest 32-bit value; one more does not wrap but gives 0.
TEST(PageNumber, IsTheNumberAfterTheLastHyphen) {
    const std::vector<std::pair<const char*, std::uint32_t>> cases = {
        {"a-1.jpg", 1},          {"a-b-03.jpg", 3}, {"Иванов_1_2-10.JPG", 10},
        {"a-cover.jpg", 0},      {"cover.jpg", 0},  {"a-.jpg", 0},
        {"a-+5.jpg", 0},         {"a--5.jpg", 5},   {"a-4294967295.jpg", 4294967295u},
        {"a-4294967296.jpg", 0}, {"a-7", 7},        {".hidden-2", 2},
        {"a-2.tar.jpg", 0},      {"a-12.x.jpg", 0}, {"a-1 .jpg", 0},
    };
    for (const auto& [name, number] : cases)
        EXPECT_EQ(page_number(name), number) << name;
}

// Pages sort by number as a number, so 2 comes before 10, and unnumbered covers, being 0, come
// first. Equal numbers keep the order of the incoming list: b-1.jpg stays ahead of a-1.jpg because
// it was listed first. A file whose parent is not the album folder itself is dropped, whatever its
// number.
TEST(PageNumber, PagesKeepPathOrderWithinOneNumberAndSubFoldersDropOut) {
    const fs::path album = "/o/album/to_print/A";
    const std::vector<fs::path> found = {
        album / "A-10.jpg",        album / "A-2.jpg", album / "b-1.jpg",    album / "cover.jpg",
        album / "sub" / "A-0.jpg", album / "a-1.jpg", album / "x-cover.jpg"};
    EXPECT_EQ(pages_in_order(album, found),
              (std::vector<fs::path>{album / "cover.jpg", album / "x-cover.jpg", album / "b-1.jpg",
                                     album / "a-1.jpg", album / "A-2.jpg", album / "A-10.jpg"}));
}

class LayoutUpload : public ops::test::ServiceFixture {
  protected:
    fs::path to_print() const { return order / "album" / "to_print"; }
    void page(const std::string& rel, std::uint32_t w = 40, std::uint32_t h = 30) {
        write_bytes(to_print() / rel, photos::test::jpeg_of(photos::test::make_pattern(w, h)));
    }
    // The album's mount.json; its folder in album/to_print is "{name}_1_5".
    void mount(const std::string& name, const std::string& pages = {}) {
        // The two ids form the tail of the folder name: user_id 1 and id_album 5 make "A" into
        // "A_1_5". Change them here and every folder name and expected title below must follow.
        nlohmann::json m{
            {"name_album", name}, {"paper", "глянец"}, {"user_id", 1}, {"id_album", 5}};
        // Without this key the album has no set page count, so one readable page is enough. With
        // "2" the upload demands both pages, and the value also shows in the group name, as in
        // "глянец\2".
        if (!pages.empty())
            m["pages"] = pages;
        write_bytes(order / "album" / "fiolist" / name / "mount.json", m.dump());
    }
    Sent run_upload() {
        return run_op([&](const OpSender& s) {
            upload_finished_layouts(*client, ActiveOrder{order, ALBUM}, s);
        });
    }
    // Sees only the upload route of the primary server. Tests that must prove nothing at all was
    // asked of it look at services.primary.requests() instead.
    std::vector<standin::RecordedRequest> uploads() const {
        return services.primary.requests_to("/api/5/ltoserver");
    }
};

TEST_F(LayoutUpload, OneBodyPerAlbumWithPagesInPageOrder) {
    mount("A");
    mount("B");
    page("A_1_5/A-10.jpg");
    page("A_1_5/A-2.JPG", 3200, 100);  // shrunk to the 3000-pixel side
    page("A_1_5/A-1.Jpeg");
    page("A_1_5/A-cover.jpg");
    page("A_1_5/sub/A-0.jpg");  // below the album folder: not a page
    // A PNG inside the album folder is not sent, though its number would place it between 2 and
    // 10. The JPEG extensions above match in any letter case.
    write_bytes(to_print() / "A_1_5" / "A-3.png",
                photos::test::png_of(photos::test::make_pattern(4, 4)));
    page("B_1_5/B-1.jpg");
    page("loose-1.jpg");  // a file beside the albums is no album
    // The answer depends on the title, so one run meets both verdicts: A gets an array with "OK",
    // and B an object that mentions OK but is not an acceptance.
    services.primary.route("POST", "/api/5/ltoserver", [](const standin::RecordedRequest& r) {
        const auto body = nlohmann::json::parse(r.body);
        return body["title"] == "A_1_5" ? standin::Reply::json(R"(["OK"])")
                                        : standin::Reply::json(R"({"status":"OK"})");
    });

    const Sent sent = run_upload();

    // Half the order went: no success.
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.text(),
              "Загружены не все макеты — сервер не принял 1 из 2:\n"
              R"(B_1_5: сервер ответил unexpectedly: {"status":"OK"})");
    const auto bodies = uploads();
    ASSERT_EQ(bodies.size(), 2u);
    // Checked on the raw text because parsing loses the order of keys: "files" must open the body,
    // and "data" must open each file.
    EXPECT_EQ(bodies[0].body.rfind(R"({"files":[{"data":")", 0), 0u);
    const auto a = nlohmann::json::parse(bodies[0].body);
    EXPECT_EQ(a["title"], "A_1_5");
    std::vector<std::string> names;
    for (const auto& f : a["files"])
        names.push_back(f["name"]);
    EXPECT_EQ(names,
              (std::vector<std::string>{"A-cover.webp", "A-1.webp", "A-2.webp", "A-10.webp"}));
    // Index 2 is A-2, the 3200×100 page, after the cover and A-1.
    auto webp = base64::decode(a["files"][2]["data"].get<std::string>());
    ASSERT_TRUE(webp);
    auto wide = photos::decode_webp(
        std::span(reinterpret_cast<const std::uint8_t*>(webp->data()), webp->size()));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->width, 3000u);
    // The height shrinks in the same proportion: 100 × 3000 / 3200 = 93.75, rounded to 94.
    EXPECT_EQ(wide->height, 94u);
    EXPECT_EQ(nlohmann::json::parse(bodies[1].body)["title"], "B_1_5");
    EXPECT_EQ(bodies[0].header("authorization"), "Bearer tok-5");

    EXPECT_EQ(sent.logs(),
              (std::vector<std::string>{"A_1_5: приняты 4 стр.",
                                        R"(B_1_5: сервер ответил unexpectedly: {"status":"OK"})"}));
    // Progress starts at 0 and moves on after each album, refused ones included. The total of 2
    // leaves out the loose file.
    EXPECT_EQ(sent.progress(),
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 2}, {1, 2}, {2, 2}}));
}

// The array is searched at its top level only, and the match is exact: other elements beside "OK"
// do no harm, but lower case, a nested array, a bare string or an object value is a refusal.
TEST_F(LayoutUpload, OnlyAnArrayHoldingTheExactStringOkAccepts) {
    mount("A");
    page("A_1_5/A-1.jpg");
    const std::vector<std::pair<const char*, bool>> replies = {
        {R"(["OK"])", true}, {R"([1,{"a":2},"OK"])", true}, {R"({"a":"OK"})", false},
        {R"("OK")", false},  {R"(["ok"])", false},          {R"([["OK"]])", false},
    };
    for (const auto& [reply, accepted] : replies) {
        standin::accept_finished_layouts(services.primary, ALBUM, standin::Reply::json(reply));
        const Sent sent = run_upload();
        EXPECT_EQ(sent.ok(), accepted) << reply << ": " << sent.text();
        if (accepted) {
            EXPECT_EQ(sent.text(), done_text(1, 1)) << reply;
        }
    }
}

TEST_F(LayoutUpload, AnUploadTheServiceAcceptedNowhereIsAnError) {
    mount("A");
    mount("B");
    page("A_1_5/A-1.jpg");
    page("B_1_5/B-1.jpg");
    standin::accept_finished_layouts(services.primary, ALBUM, standin::Reply::json(R"(["NO"])"));
    Sent sent = run_upload();
    EXPECT_FALSE(sent.ok());
    EXPECT_EQ(sent.text(),
              "Сервер не принял ни одного макета (2 отправлено) — статус заказов не изменён.\n"
              R"(A_1_5: сервер ответил unexpectedly: ["NO"])"
              "\n"
              R"(B_1_5: сервер ответил unexpectedly: ["NO"])");

    // Both file servers down: every album logs its failure, and the run still ends in an error.
    services.primary.stop();
    // The reserve has to stop as well, so that no file server is left to answer.
    services.reserve.stop();
    sent = run_upload();
    EXPECT_FALSE(sent.ok());
    // Two log lines show that a failed album does not end the run: the next one is still tried.
    ASSERT_EQ(sent.logs().size(), 2u);
    // Only the beginning is compared, since the rest is the detail of the connection error.
    EXPECT_EQ(sent.logs()[0].rfind("A_1_5: ошибка загрузки: нет связи с сервером: ", 0), 0u)
        << sent.logs()[0];
}

TEST_F(LayoutUpload, APageThatDoesNotReadStopsTheUploadBeforeAnythingIsSent) {
    mount("A");
    mount("B", "2");
    write_bytes(to_print() / "A_1_5" / "A-1.jpg", "not a picture");
    page("B_1_5/B-1.jpg");
    // Begins with the JPEG signature, so a look at the first bytes alone would take it for a
    // picture; only reading it through shows that it is not.
    write_bytes(to_print() / "B_1_5" / "B-2.jpg", "\xFF\xD8\xFF\xE0 truncated");
    page("C_1_5/C-1.jpg");  // no album of the order's: named and left
    standin::accept_finished_layouts(services.primary, ALBUM);
    for (int run = 1; run <= 2; ++run) {
        const Sent sent = run_upload();
        EXPECT_FALSE(sent.ok()) << run;
        // The two totals come from different places. A's mount.json sets no count, so its "из 1"
        // is the one file found; B's "из 2" is the count in its mount.json, with B-1.jpg the one
        // good page.
        EXPECT_EQ(sent.text(),
                  "Макеты не загружены — не хватает страниц:\n"
                  "A_1_5 (группа глянец\\): 0 страниц из 1 (не читается целиком: A-1.jpg) — "
                  "выполните «Экспорт альбомов в JPG».\n"
                  "B_1_5 (группа глянец\\2): 1 страница из 2 (не читается целиком: B-2.jpg) — "
                  "выполните «Экспорт альбомов в JPG».\n"
                  "Статус заказов не изменён.")
            << run;
        // Every album is checked before the first is sent, so a refused run does not even report a
        // starting progress.
        EXPECT_TRUE(sent.progress().empty()) << run;
    }
    EXPECT_TRUE(uploads().empty());
}

TEST_F(LayoutUpload, AlbumFoldersWithoutAReadablePageAreAnErrorNotAnUpload) {
    mount("A");
    mount("B");
    mount("C");
    // What an export that wrote nothing leaves behind: album folders, no page in them.
    fs::create_directories(to_print() / "A_1_5");
    // Written as a real page and then moved, so that the link leads to a readable JPEG and is
    // turned down for being a link, not for its content.
    page("B_1_5/B-1.jpg");
    fs::rename(to_print() / "B_1_5" / "B-1.jpg", order / "B-1.jpg");
    fs::create_symlink(order / "B-1.jpg", to_print() / "B_1_5" / "B-1.jpg");  // a link: no page
    page("C_1_5/sub/C-1.jpg");  // below the album folder: not a page
    standin::accept_finished_layouts(services.primary, ALBUM);
    for (int run = 1; run <= 2; ++run) {
        const Sent sent = run_upload();
        EXPECT_FALSE(sent.ok()) << run;
        // No "из N" here: no count is set and no page file was found to count.
        EXPECT_EQ(sent.text(),
                  "Макеты не загружены — не хватает страниц:\n"
                  "A_1_5 (группа глянец\\): 0 страниц — выполните «Экспорт альбомов в JPG».\n"
                  "B_1_5 (группа глянец\\): 0 страниц — выполните «Экспорт альбомов в JPG».\n"
                  "C_1_5 (группа глянец\\): 0 страниц — выполните «Экспорт альбомов в JPG».\n"
                  "Статус заказов не изменён.")
            << run;
        EXPECT_TRUE(sent.logs().empty()) << run;
    }
    EXPECT_TRUE(services.primary.requests().empty());
}

TEST_F(LayoutUpload, OnlyTheOrdersAlbumsAreSentAndAShortOneStopsTheUpload) {
    mount("11А", "2");
    page("11А_1_5/11А_1_5-1.jpg");
    page("11А_1_5/11А_1_5-2.jpg");
    page("Своё/s-1.jpg");           // the studio's own folder
    page("10А_1_5/10А_1_5-1.jpg");  // the album before mount.json renamed it
    standin::accept_finished_layouts(services.primary, ALBUM);
    // Foreign folders are logged before any album is sent, and they do not make the run fail.
    const std::vector<std::string> others = {
        "10А_1_5: такого альбома нет среди mount.json в album\\fiolist — не отправляю.",
        "Своё: такого альбома нет среди mount.json в album\\fiolist — не отправляю."};
    for (int run = 1; run <= 2; ++run) {
        const Sent sent = run_upload();
        EXPECT_EQ(sent.text(), done_text(1, 2)) << run;
        auto expected = others;
        expected.push_back("11А_1_5: приняты 2 стр.");
        EXPECT_EQ(sent.logs(), expected) << run;
        EXPECT_EQ(sent.progress(),
                  (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1}, {1, 1}}));
    }
    // One upload from each run: an album already accepted is sent again in full.
    ASSERT_EQ(uploads().size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(uploads()[1].body)["title"], "11А_1_5");
    EXPECT_TRUE(fs::exists(to_print() / "Своё" / "s-1.jpg"));

    // A page gone: the album is short, and nothing is sent.
    fs::remove(to_print() / "11А_1_5" / "11А_1_5-2.jpg");
    // Drops the two earlier uploads, so the empty list checked below speaks only for the runs that
    // follow.
    services.primary.clear_requests();
    for (int run = 1; run <= 2; ++run) {
        const Sent sent = run_upload();
        EXPECT_FALSE(sent.ok()) << run;
        EXPECT_EQ(sent.text(),
                  "Макеты не загружены — не хватает страниц:\n11А_1_5 (группа глянец\\2): 1 "
                  "страница из 2 — выполните «Экспорт альбомов в JPG».\nСтатус заказов не "
                  "изменён.")
            << run;
    }
    EXPECT_TRUE(uploads().empty());

    // The order's album not exported at all: a short album with no page.
    fs::remove_all(to_print() / "11А_1_5");
    const Sent none = run_upload();
    // The album is still reported with its folder gone, because the albums due come from
    // mount.json and not from the folders found.
    EXPECT_EQ(none.text(),
              "Макеты не загружены — не хватает страниц:\n11А_1_5 (группа глянец\\2): 0 "
              "страниц из 2 — выполните «Экспорт альбомов в JPG».\nСтатус заказов не изменён.");
    EXPECT_TRUE(uploads().empty());
}

// No mount.json exists here, yet both texts are about to_print: its absence, and then its having
// no folders, are reported first. A loose page beside the albums does not count as one.
TEST_F(LayoutUpload, PreconditionsEndTheRunBeforeAnyRequest) {
    Sent sent = run_upload();
    EXPECT_EQ(sent.text(), "Нет album\\to_print — сначала выполните «Экспорт альбомов в JPG».");
    page("loose-1.jpg");
    sent = run_upload();
    EXPECT_EQ(sent.text(), "В album\\to_print нет папок с макетами.");
    // The refusal is the only message: no log line or progress comes before it.
    EXPECT_EQ(sent.messages.size(), 1u);
    EXPECT_TRUE(services.primary.requests().empty());
}

}  // namespace
}  // namespace kev::ops::layouts
