// What the catalog cannot tell from what it holds changes nothing on the service: a renamed
// teacher folder whose pictures all are other teachers' too is not sent as a new teacher while
// its teacher's record has lost its folder; a teacher new on the service takes no folder of the
// studio by a picture they share, in her school or another; and a photo the service removed
// from a batch it is seen to have stored (killed right after it stored it, or its reply lost)
// never goes up again. Then a sync, «Поверх» or a lost catalog.json, and two synchronisations:
// the service holds each teacher once with the pictures the case says, each record points where
// the case says, the studio's files stay where it put them, and each undecided case is named.
#include "recognised_fixture.h"

namespace kev::ops::catalog::test {
namespace {

using nlohmann::json;
using standin::CatalogCall;
using standin::ReplyLoss;

enum class UndecidedCase {
    RenamedShared,
    NewOnServiceSameSchool,
    NewOnServiceOtherSchool,
    Killed,
    LostReply
};

const char* undecided_case_name(UndecidedCase c) {
    switch (c) {
        case UndecidedCase::RenamedShared:
            return "a folder of only shared pictures renamed";
        case UndecidedCase::NewOnServiceSameSchool:
            return "a studio folder shares a picture with a teacher new on the service, same "
                   "school";
        case UndecidedCase::NewOnServiceOtherSchool:
            return "a studio folder shares a picture with a teacher new on the service, other "
                   "school";
        case UndecidedCase::Killed:
            return "a push killed once the service stored its batch, then a removal";
        case UndecidedCase::LostReply:
            return "a batch whose reply was lost, then a removal";
    }
    return "";
}

class UndecidedFolders : public RecognisedFolders {
  protected:
    // The studio's three new photos of Учитель2, sent in one batch; their MD5s.
    std::vector<std::string> new_photos(std::uint32_t seed) {
        std::vector<std::string> md5s;
        for (int i = 0; i < 3; ++i) {
            const std::string bytes = photo_at(seed + std::uint32_t(i), 48, 64);
            put(teacher2 / fmt::format("new{}.jpg", i), bytes);
            md5s.push_back(md5(bytes));
        }
        return md5s;
    }

    // How many times a photo of this MD5 was sent from upload number `from` on.
    std::size_t sent_since(std::size_t from, const std::string& md5_text) const {
        const std::vector<json> files = service_push.uploaded_files();
        std::size_t n = 0;
        for (std::size_t i = from; i < files.size(); ++i)
            n += files[i].value("md5", "") == md5_text;
        return n;
    }
};

TEST_F(UndecidedFolders, WhatTheCatalogCannotTellMakesNoTeacherAndSendsNothingRemovedAgain) {
    const UndecidedCase cases[] = {
        UndecidedCase::RenamedShared, UndecidedCase::NewOnServiceSameSchool,
        UndecidedCase::NewOnServiceOtherSchool, UndecidedCase::Killed, UndecidedCase::LostReply};
    std::uint32_t seed = 700;
    for (const UndecidedCase c : cases) {
        for (const AfterChange then :
             {AfterChange::Sync, AfterChange::Over, AfterChange::Deleted}) {
            SCOPED_TRACE(
                fmt::format("{}, then {}", undecided_case_name(c), after_change_name(then)));
            standin::CatalogServiceStandin service(catalog, service_push);
            seed += 10;
            start(seed, c == UndecidedCase::RenamedShared, false);

            Held expected{{{"Школа №1", fio1}, {md5(orig1)}},
                          {{"Школа №1", fio2}, {md5(orig2)}},
                          {{"Школа №2", "Второй Учитель"}, {}},
                          {{"Школа №3", "Третий Учитель"}, {}}};
            Records records_expected{
                {"Город/Школа №1/" + fio1, {fio1, true}},
                {"Город/Школа №1/" + fio2, {fio2, true}},
                {"Город/Школа №2/Второй Учитель", {"Второй Учитель", true}},
                {"Другой город/Школа №3/Третий Учитель", {"Третий Учитель", true}}};
            // Where the studio's files must stay, and what the log must name.
            std::vector<fs::path> kept;
            std::string tell;
            // The photo the service removed, and the upload count when it did.
            std::string removed;
            std::size_t uploads_at_removal = 0;
            switch (c) {
                case UndecidedCase::RenamedShared: {
                    // Новикова's only picture is Учитель1's group picture; the studio renames her
                    // folder to mend its name.
                    put(school_dir / novikova / "group.jpg", group);
                    catalog.edit_reply([&](json& reply) {
                        reply["cities"][0]["orgs"][0]["teachers"].push_back(standin::cat_teacher(
                            33, novikova,
                            json::array({standin::cat_photo(514, md5(group), 48, 64)})));
                    });
                    ASSERT_TRUE(sync()) << ::testing::PrintToString(sent.logs());
                    const std::string renamed = "Новикова Анна Павловна";
                    fs::rename(school_dir / novikova, school_dir / renamed);
                    expected[{"Школа №1", fio1}] = {md5(orig1), md5(group)};
                    std::sort(expected[{"Школа №1", fio1}].begin(),
                              expected[{"Школа №1", fio1}].end());
                    expected[{"Школа №1", novikova}] = {md5(group)};
                    records_expected["Город/Школа №1/" + novikova] = {novikova, false};
                    kept.push_back(school_dir / renamed / "group.jpg");
                    tell = "папка «Город/Школа №1/" + renamed +
                           "»: в ней только снимки, которые есть и у других учителей, и среди "
                           "них снимки учителя «" +
                           novikova + "» этой школы, чьей папки «" + novikova +
                           "» нет, — новым учителем не отправляется: если это его папка, "
                           "верните ей имя «" +
                           novikova + "»; если это другой учитель, создайте снова папку «" +
                           novikova + "»";
                    break;
                }
                case UndecidedCase::NewOnServiceSameSchool:
                case UndecidedCase::NewOnServiceOtherSchool: {
                    // The studio makes Новикова with a group picture and one of her own; the
                    // service meanwhile makes Сидорова with that group picture, which no other
                    // teacher holds.
                    put(school_dir / novikova / "group.jpg", group);
                    put(school_dir / novikova / "n.jpg", fresh);
                    const bool same = c == UndecidedCase::NewOnServiceSameSchool;
                    catalog.edit_reply([&](json& reply) {
                        reply["cities"][0]["orgs"][same ? 0 : 1]["teachers"].push_back(
                            standin::cat_teacher(
                                40, sidorova,
                                json::array({standin::cat_photo(520, md5(group), 48, 64)})));
                    });
                    const std::string holder = same ? "Школа №1" : "Школа №2";
                    expected[{holder, sidorova}] = {md5(group)};
                    expected[{"Школа №1", novikova}] = {md5(fresh)};
                    records_expected["Город/" + holder + "/" + sidorova] = {sidorova, true};
                    records_expected["Город/Школа №1/" + novikova] = {novikova, true};
                    kept.push_back(school_dir / novikova / "group.jpg");
                    kept.push_back(school_dir / novikova / "n.jpg");
                    break;
                }
                case UndecidedCase::Killed:
                case UndecidedCase::LostReply: {
                    const std::vector<std::string> news = new_photos(seed + 5);
                    const fs::path at_kill = tmp.path() / "at-kill";
                    fs::remove_all(at_kill);
                    if (c == UndecidedCase::Killed) {
                        service.on_applied([&](CatalogCall call) {
                            if (call == CatalogCall::Upload)
                                copy_tree(root, at_kill);
                        });
                        ASSERT_TRUE(sync()) << ::testing::PrintToString(sent.logs());
                        service.on_applied(nullptr);
                        // The disk as a kill right after the service stored the batch left it.
                        fs::remove_all(root);
                        copy_tree(at_kill, root);
                    } else {
                        service.lose(CatalogCall::Upload, 1, ReplyLoss::Dropped);
                        ASSERT_FALSE(sync());
                    }
                    const std::size_t gone = c == UndecidedCase::Killed ? 1 : 0;
                    removed = news[gone];
                    ASSERT_TRUE(service.drop_photo(removed));
                    uploads_at_removal = service_push.uploaded_files().size();
                    expected[{"Школа №1", fio2}] = {md5(orig2)};
                    for (std::size_t i = 0; i < news.size(); ++i) {
                        if (i != gone)
                            expected[{"Школа №1", fio2}].push_back(news[i]);
                        kept.push_back(teacher2 / fmt::format("new{}.jpg", i));
                    }
                    std::sort(expected[{"Школа №1", fio2}].begin(),
                              expected[{"Школа №1", fio2}].end());
                    tell = fmt::format(
                        "new{}.jpg: пакет, в котором фото ушло, сервер сохранил, но этого фото в "
                        "его каталоге нет — снято с сервера, не отправляется снова",
                        gone);
                    break;
                }
            }
            const auto files = studio_files();

            // The undecided case may be named by «Поверх» or by the first sync.
            std::vector<std::string> told_lines = take_step(then);
            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(fmt::format("sync {} after", round + 1));
                ASSERT_TRUE(checked_sync(expected, records_expected, files));
                for (const fs::path& f : kept)
                    EXPECT_TRUE(fs::is_regular_file(f)) << f;
                if (!removed.empty()) {
                    EXPECT_EQ(sent_since(uploads_at_removal, removed), 0u)
                        << ::testing::PrintToString(sent.logs());
                }
                if (round == 0 && !tell.empty()) {
                    const auto logs = sent.logs();
                    told_lines.insert(told_lines.end(), logs.begin(), logs.end());
                    EXPECT_NE(std::find(told_lines.begin(), told_lines.end(), tell),
                              told_lines.end())
                        << tell << ::testing::PrintToString(told_lines);
                }
            }
        }
    }
}

}  // namespace
}  // namespace kev::ops::catalog::test
