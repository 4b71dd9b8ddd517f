// The command line's `op`: the registry's words and its own failures.
#include <gtest/gtest.h>

#include <cstdlib>

#include "api/records.h"
#include "cli/run_cli_op.h"
#include "ops/registry/operations.h"
#include "standin/standin.h"
#include "support/temp_dir.h"

namespace kev::cli {
using namespace kev::ops;
namespace {

class RunCliOp : public ::testing::Test {
  protected:
    // An empty order folder, as the window made it active: its album.info and nothing else.
    void SetUp() override {
        svc_.write_config(base_);
        api::Album album;
        album.id = 55;
        // A fatal failure in SetUp makes gtest skip the test body, so no case runs against an
        // unprepared folder.
        ASSERT_TRUE(api::write_album_info(base_ / "order", album).ok());
    }

    // Runs one word and collects every message until the channel closes.
    std::vector<OpMessage> run(const std::string& word, bool with_catalog) {
        // The sender moves into the request, so no copy stays here that could keep the channel
        // open while the loop below waits for it to close.
        auto [sender, receiver] = make_op_channel();
        run_cli_op(CliOpRequest{
            .sender = std::move(sender),
            .client = api::ApiClient::create(base_),
            .word = word,
            .order = ActiveOrder{base_ / "order", 55},
            .base_dir = base_,
            .arg = "teacher",
            .cat_sotr_path = with_catalog ? std::optional(base_ / "catalog") : std::nullopt,
        });
        std::vector<OpMessage> got;
        while (auto m = receiver.recv())
            got.push_back(std::move(*m));
        return got;
    }

    static std::string only_error(const std::vector<OpMessage>& messages) {
        // "?" equals no expected text, so a progress message before the error, or a result that is
        // not an error, fails the caller's comparison.
        if (messages.size() != 1 || !std::holds_alternative<DoneErr>(messages[0]))
            return "?";
        return std::get<DoneErr>(messages[0]).text;
    }

    kev::testing::TempDir temp_{"kev-op"};
    // Members are built in declaration order, so temp_ must stay above base_, which reads its
    // path.
    std::filesystem::path base_ = temp_.path();
    standin::ServiceStandin svc_;
};

TEST_F(RunCliOp, UnknownWordsAreNamedAsTyped) {
    // Wrong case, an empty word, an inner space and three words of the window alone; each is
    // quoted back unchanged, so "" gives «».
    for (const std::string word :
         {"Retouch", "", "copy sort", "RETOUCH", "upload", "prepare", "copychildren"}) {
        EXPECT_EQ(only_error(run(word, true)), "Неизвестная op-команда «" + word + "».");
    }
}

TEST_F(RunCliOp, CopysotrWithoutCatalogFolderSendsOneErrorAndNoRequest) {
    EXPECT_EQ(only_error(run("copysotr", false)),
              "Каталог учителей не указан (в окне — команда «Где каталог учителей»).");
    EXPECT_TRUE(svc_.site.requests().empty());
    EXPECT_TRUE(svc_.primary.requests().empty());
}

TEST_F(RunCliOp, LayoutJobWordsReachTheirOperations) {
    // An empty order folder and no subscriber key: each stops at its own first check.
    EXPECT_EQ(only_error(run("buildvins", true)),
              "Нет каталога album\\fiolist — сначала выполните «Выбранные фотографии».");
    EXPECT_EQ(only_error(run("buildalbums", true)),
              "Нет шаблона альбома (album\\albumlayouts\\template.sla) — создайте или загрузите "
              "шаблон.");
    EXPECT_TRUE(
        only_error(run("buildsotrvin", true)).starts_with("Не удалось проверить права заказа: "));
    EXPECT_EQ(
        only_error(run("tmplvin", true)),
        "Не задан ключ подписки на события задач: укажите hub_subscriber_key в kevrolin.json.");
    EXPECT_TRUE(svc_.primary.requests().empty());
}

TEST_F(RunCliOp, FinishingWordsReachTheirOperations) {
    // The order folder is empty, so each operation stops at its own first precondition.
    EXPECT_EQ(only_error(run("exportjpg", false)),
              "Нет album\\albumlayouts — сначала соберите макеты.");
    EXPECT_EQ(only_error(run("uploadlayouts", false)),
              "Нет album\\to_print — сначала выполните «Экспорт альбомов в JPG».");
    EXPECT_EQ(only_error(run("prepareprint", false)),
              "Нет mount.json в album\\fiolist — сначала выполните «Выбранные фотографии».");
}

TEST_F(RunCliOp, WordTableFollowsTheHelpOrder) {
    // Comparing whole vectors fixes order and count, so a new command-line word needs its place in
    // this list.
    EXPECT_EQ(
        operations().cli_words(),
        (std::vector<std::string>{"copyteachers", "copysort", "copysotr", "buildvins",
                                  "buildalbums", "buildsotrvin", "uploadlayouts", "prepareprint",
                                  "exportjpg", "tmplvin", "aidownload", "retouch"}));
}

}  // namespace
}  // namespace kev::cli
