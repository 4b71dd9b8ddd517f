// The command line's operation dispatcher: its word table and its own failures.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ops/engine/base_dir.h"
#include "ops/engine/run_cli_op.h"
#include "standin/standin.h"

namespace kev::ops {
namespace {

class RunCliOp : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer;
        // afterwards pattern holds the real path and can be stored as base_.
        std::string pattern = (std::filesystem::temp_directory_path() / "kev-op-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        svc_.write_config(base_);
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
    }

    // Runs one word and collects every message until the channel closes.
    std::vector<OpMessage> run(const std::string& word, bool with_catalog) {
        // The sender is moved into the request, so this function keeps no working end of its own
        // that would hold the channel open while the loop below waits for it to close.
        auto [sender, receiver] = make_op_channel();
        run_cli_op(CliOpRequest{
            .sender = std::move(sender),
            .client = api::ApiClient::create(base_),
            .word = word,
            .order = ActiveOrder{base_ / "order", 55},
            .base_dir = base_,
            .arg = "teacher",
            .cat_sotr_path = with_catalog ? std::optional(base_ / "catalog") : std::nullopt,
            .token = std::string("tok"),
        });
        std::vector<OpMessage> got;
        while (auto m = receiver.recv())
            got.push_back(std::move(*m));
        return got;
    }

    // "?" stands for every other outcome: no message, several messages, or a single one that is
    // not DoneErr. Comparing the result with an expected text therefore also proves that the error
    // was the sole message.
    static std::string only_error(const std::vector<OpMessage>& messages) {
        if (messages.size() != 1 || !std::holds_alternative<DoneErr>(messages[0]))
            return "?";
        return std::get<DoneErr>(messages[0]).text;
    }

    std::filesystem::path base_;
    standin::ServiceStandin svc_;
};

TEST_F(RunCliOp, UnknownWordsAreNamedAsTyped) {
    // Matching is exact: another letter case, a space inside and the empty word all miss the
    // table. The word comes back unchanged in the text, so "" gives «».
    for (const std::string word : {"Retouch", "", "copy sort", "RETOUCH"}) {
        EXPECT_EQ(only_error(run(word, true)), "Неизвестная op-команда «" + word + "».");
    }
}

TEST_F(RunCliOp, CopysotrWithoutCatalogFolderSendsOneErrorAndNoRequest) {
    EXPECT_EQ(only_error(run("copysotr", false)),
              "Каталог учителей не указан (в окне — команда «Где каталог учителей»).");
    EXPECT_TRUE(svc_.site.requests().empty());
    EXPECT_TRUE(svc_.primary.requests().empty());
}

TEST_F(RunCliOp, WordsOfMissingSubsystemsNeverSucceed) {
    // The catalog is supplied here, so its absence cannot be what stops these words.
    for (const std::string word :
         {"buildvins", "buildalbums", "buildsotrvin", "tmplvin", "aidownload", "retouch"}) {
        EXPECT_EQ(only_error(run(word, true)),
                  "Команда «" + word + "» в этой версии ещё не доступна.");
    }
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
    // Comparing whole vectors checks the order and the absence of extra words, not just that the
    // words are there.
    EXPECT_EQ(cli_op_words(), (std::vector<std::string>{
                                  "copyteachers", "copysort", "copysotr", "buildvins",
                                  "buildalbums", "buildsotrvin", "uploadlayouts", "prepareprint",
                                  "exportjpg", "tmplvin", "aidownload", "retouch"}));
}

TEST(CliVinTemplateJob, OnlyTheExactWordTeacherPicksTheTeachersTemplate) {
    // The comparison is on the dumped text, so the key order and the spelling of numbers count
    // too: 0.0 would not equal 0.
    const std::string standard =
        R"({"aspect_ratio":0.75,"caption_height_mm":12,"cols":8,"format":true,)"
        R"("job":"make_vin_template","rows":4,"side_margin_mm":8,"stroke_color":[0,0,0],)"
        R"("stroke_width_mm":0.0,"tb_margin_mm":8,"template_type":"standard","view":"razvorot"})";
    // "Teacher" differs by case and "teachers" by one letter; both fall back to the standard
    // template, as the empty word does.
    for (const std::string arg : {"", "Teacher", "teachers", "x"}) {
        EXPECT_EQ(cli_vin_template_job(arg).dump(), standard) << arg;
    }
    auto teacher = cli_vin_template_job("teacher");
    EXPECT_EQ(teacher["template_type"], "teacher");
    EXPECT_EQ(teacher["format"], true);
}

TEST(BaseDir, IsSetOnce) {
    BaseDirCell cell;
    EXPECT_FALSE(cell.get().has_value());
    EXPECT_TRUE(cell.set("/a"));
    // The second set reports false and leaves the first value standing.
    EXPECT_FALSE(cell.set("/b"));
    EXPECT_EQ(cell.get(), std::filesystem::path("/a"));
}

}  // namespace
}  // namespace kev::ops
