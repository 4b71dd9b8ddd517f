// The shell's window-free rules: log entries and cap, paste, percent, result lines, the
// checktoken verdict and the placement geometry.
#include <gtest/gtest.h>

#include "desktop/commands/command_table.h"
#include "desktop/shell/command_model.h"
#include "desktop/shell/shell_rules.h"

using namespace kev::desktop;
using namespace kev::desktop::shell;
using namespace kev::desktop::commands;
namespace ops = kev::ops;

// One line feed ends an entry, so "two\n" adds no blank entry after itself, while "a\n\nb" keeps
// its empty middle line with the prefix alone. A carriage return is dropped only in front of a
// line feed; "keep\rcr" stays one entry. Empty text adds nothing, not even a prefix.
TEST(ShellLog, SplitsLinesAndKeepsTimePrefix) {
    struct Case {
        std::string log;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"", "one\r\ntwo\n", "T  one\nT  two"},
        {"", "", ""},
        {"", "a\n\nb", "T  a\nT  \nT  b"},
        {"old", "new", "old\nT  new"},
        {"", "\n", "T  "},
        {"", "keep\rcr", "T  keep\rcr"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(append_log_entries(c.log, c.text, "T"), c.expected) << c.text;
    }
}

TEST(ShellLog, CapKeepsWholeEntriesOrCharacterBoundary) {
    // Past the cap: everything up to the first line feed within the newest bytes goes.
    std::string log = append_log_entries("", "aaaa\nbbbb", "T", 12);
    // Uncut, the log is "T  aaaa\nT  bbbb", 15 bytes. The newest 12 begin inside the first entry,
    // so the cut moves on past its line feed and 7 bytes remain.
    EXPECT_EQ(log, "T  bbbb");
    // No cap is passed, so the default applies. The joined log would be 399990 + 1 + 19 = 400010
    // bytes; the x's form one entry, which goes whole even though only a few bytes are over.
    std::string grown = append_log_entries(std::string(399990, 'x'), "tail line", "12:00:00");
    EXPECT_EQ(grown, "12:00:00  tail line");
    EXPECT_LE(grown.size(), LOG_CAP_BYTES);

    // One entry longer than the cap: its tail from a character boundary, never half a letter.
    std::string cyr;
    for (int i = 0; i < 10; ++i)
        cyr += "ж";  // 2 bytes each
    std::string cut = append_log_entries("", cyr, "T", 7);
    // The entry is 3 + 20 = 23 bytes with no line feed to cut at. Its last 7 bytes begin in the
    // middle of a letter, so one more byte goes and 6 are left: three letters, the prefix lost.
    EXPECT_LE(cut.size(), 7u);
    EXPECT_EQ(cut, "жжж");
}

// Only line ends at the very end are removed; inner ones and spaces stay. When nothing is left the
// result is nullopt rather than an empty string, so a caller can tell there is nothing to paste.
TEST(ShellPaste, DropsTrailingLineEnds) {
    EXPECT_EQ(paste_text("user\r\n\r\n"), "user");
    EXPECT_EQ(paste_text("a\nb\n"), "a\nb");
    EXPECT_EQ(paste_text("\r\n\n"), std::nullopt);
    EXPECT_EQ(paste_text(""), std::nullopt);
    EXPECT_EQ(paste_text(" x "), " x ");
}

TEST(ShellRunnerRule, PercentTable) {
    struct Case {
        std::uint64_t done, total;
        int percent;
    };
    // The quotient is rounded down (2 of 3 gives 66) and is not held to 100 (5 of 3 gives 166). A
    // zero total gives 0 instead of dividing by it. The last row would overflow both the
    // multiplication by 100 and the int, and must saturate.
    const Case cases[] = {{0, 0, 0},
                          {5, 3, 166},
                          {1, 3, 33},
                          {2, 3, 66},
                          {3, 3, 100},
                          {7, 0, 0},
                          {UINT64_MAX, 1, std::numeric_limits<int>::max()}};
    for (const auto& c : cases) {
        EXPECT_EQ(progress_percent(c.done, c.total), c.percent) << c.done << "/" << c.total;
    }
}

TEST(ShellRunnerRule, ResultLines) {
    EXPECT_EQ(operation_result_line("Загрузка фото на сервер", ops::DoneOk{""}),
              "Загрузка фото на сервер: выполнено.");
    // A message of its own replaces the whole line, step title included; the title serves only
    // when the message is empty, as above.
    EXPECT_EQ(operation_result_line("T", ops::DoneOk{"Готово: 5"}), "Готово: 5");
    EXPECT_EQ(operation_result_line("T", ops::DoneErr{"нет связи с сервером"}),
              "ОШИБКА: нет связи с сервером");
    // The request's own word gives way to the step's name.
    EXPECT_EQ(operation_result_line("Копирование выбранных — фото детей",
                                    ops::DoneErr{"copyfiles: сессия истекла — нужно войти заново"}),
              "ОШИБКА: Копирование выбранных — фото детей: сессия истекла — нужно войти заново");
}

// A leading word is replaced only if it is followed by ": " and looks like an internal request
// name: the replaced ones are lowercase Latin, with an underscore allowed. A capital, a dot or a
// leading digit keeps the text unchanged. With an empty step the word is simply removed, and later
// colons, as in "сервер ответил 500: сбой", are untouched.
TEST(ShellRunnerRule, StepErrorTextsNameNoInternalWord) {
    struct Case {
        const char* step;
        const char* error;
        const char* shown;
    };
    const Case cases[] = {
        {"Фото учителей", "copyfilessotr: сервер ответил 500: сбой",
         "Фото учителей: сервер ответил 500: сбой"},
        {"", "getcat: нет связи с сервером", "нет связи с сервером"},
        {"", "cattree_batch: сервер ответил 502: x", "сервер ответил 502: x"},
        // Russian words, file names and words without ": " stay as they are.
        {"T", "запись: на диске нет места", "запись: на диске нет места"},
        {"T", "album.info: повреждён", "album.info: повреждён"},
        {"T", "Scribus: не найден", "Scribus: не найден"},
        {"T", "copyfiles сломался", "copyfiles сломался"},
        {"T", "2fa: нет", "2fa: нет"},
        {"T", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(step_error_text(c.step, c.error), c.shown) << c.error;
}

TEST(ShellChecktokenRule, ChecktokenVerdicts) {
    using nlohmann::json;
    // The integer 1 and the string "1", with spaces around it or not, are the accepted forms.
    EXPECT_TRUE(checktoken_confirms(json::parse(R"({"res":1})")));
    EXPECT_TRUE(checktoken_confirms(json::parse(R"({"res":"1"})")));
    EXPECT_TRUE(checktoken_confirms(json::parse(R"({"res":" 1 "})")));
    // The type counts as well as the value: 1.0 and true are refused, and "01" shows that strings
    // are compared as text, not as numbers. A root that is an array or a string must give false,
    // not throw.
    for (const char* no : {R"({"res":1.0})", R"({"res":true})", R"({"res":0})", R"({})", R"([1])",
                           R"({"res":"01"})", R"("1")"}) {
        EXPECT_FALSE(checktoken_confirms(json::parse(no))) << no;
    }
}

TEST(ShellPlacementRule, CentringTable) {
    struct Case {
        int w, h;
        IntRect ref;
        std::optional<IntRect> expected;
    };
    // A dialog that fits is centred: x = 100 + (1400 - 600) / 2 = 500. One that is too large
    // shrinks to 92% of the reference, 1000x700 giving 920x644, but not below 480x360; in a
    // 400x300 reference that minimum sticks out evenly, hence the origin -40, -30. A width of 40
    // is refused with nullopt.
    const Case cases[] = {
        {600, 400, {100, 50, 1400, 900}, IntRect{500, 300, 600, 400}},
        {1200, 800, {0, 0, 1000, 700}, IntRect{40, 28, 920, 644}},
        {600, 400, {0, 0, 400, 300}, IntRect{-40, -30, 480, 360}},
        {40, 300, {0, 0, 1000, 700}, std::nullopt},
        {600, 400, {0, 0, 1920, 1040}, IntRect{660, 320, 600, 400}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dialog_placement(c.w, c.h, c.ref), c.expected) << c.w << "x" << c.h;
    }
}

TEST(ShellFitRule, FitToWorkAreaTable) {
    WorkArea area{0, 0, 1920, 1040};
    auto big = fit_to_work_area(area, 2000, 1200);
    // Stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(big);
    EXPECT_TRUE(big->resize);
    // The oversized window takes 90% of the area, 1728x936, and the remainder is halved into the
    // margins: (1920 - 1728) / 2 = 96 and (1040 - 936) / 2 = 52.
    EXPECT_EQ(big->rect, (IntRect{96, 52, 1728, 936}));
    auto small = fit_to_work_area(area, 1000, 700);
    ASSERT_TRUE(small);
    // A window that already fits keeps its size and is only moved to the centre, so the flag stays
    // false.
    EXPECT_FALSE(small->resize);
    EXPECT_EQ(small->rect, (IntRect{460, 170, 1000, 700}));
    // Either side can make the fit impossible: here the window is too small, in the next call the
    // area is too narrow.
    EXPECT_FALSE(fit_to_work_area(area, 40, 40));
    EXPECT_FALSE(fit_to_work_area({0, 0, 100, 800}, 1000, 700));
    auto tiny = fit_to_work_area({0, 0, 400, 300}, 1000, 700);
    ASSERT_TRUE(tiny);
    // 90% of 400x300 would be 360x270, so the 480x360 minimum wins and the window overhangs the
    // area by 40 and 30 on each side.
    EXPECT_EQ(tiny->rect, (IntRect{-40, -30, 480, 360}));
}

// Pins the position of every row. The main window tests click rows by these numbers (9, 12, 16),
// so adding or moving a command shifts them there too.
TEST(ShellCommands, GoldenModelOf36Rows) {
    auto rows = build_command_rows();
    ASSERT_EQ(rows.size(), 36u);
    // Each section is a header (kind 0), a note (kind 2) right after it, then its commands (kind
    // 1): 8 + 8 + 20 = 36 rows. Headers and notes carry no id.
    const int headers[] = {0, 6, 10, 14, 17, 21, 26, 31};
    for (int h : headers) {
        EXPECT_EQ(rows[h].kind, 0) << h;
        EXPECT_FALSE(rows[h].disabled);
        EXPECT_TRUE(rows[h].id.empty());
        EXPECT_EQ(rows[h + 1].kind, 2) << h + 1;
        EXPECT_TRUE(rows[h + 1].disabled);
        EXPECT_TRUE(rows[h + 1].id.empty());
    }
    const std::pair<int, const char*> commands[] = {
        {2, "choose_cat"},      {3, "catalog_restore"},  {4, "catalog_sync"},
        {5, "catalog_refill"},  {8, "prepare"},          {9, "upload"},
        {12, "copy_children"},  {13, "copy_teachers"},   {16, "retouch"},
        {19, "copysort"},       {20, "copysort_sotr"},   {23, "tmpl_vin"},
        {24, "tmpl_album"},     {25, "upload_template"}, {28, "build_vins"},
        {29, "build_sotrvins"}, {30, "build_albums"},    {33, "export_jpg"},
        {34, "upload_layouts"}, {35, "prepare_print"}};
    for (const auto& [i, id] : commands) {
        EXPECT_EQ(rows[i].kind, 1) << i;
        EXPECT_EQ(rows[i].id, id);
        EXPECT_FALSE(rows[i].disabled);
        EXPECT_EQ(rows[i].reason, "");
        EXPECT_EQ(rows[i].status, "");
    }
    EXPECT_EQ(rows[0].label, "Учителя");
    EXPECT_EQ(rows[17].label, "4. Копирование обработанных");
    EXPECT_EQ(rows[18].label, "Раскладывает обработанные фотографии по ФИО");
    EXPECT_EQ(rows[34].label, "Загрузить готовые альбомы на сервер");
}

TEST(ShellCommands, DebugRowsAndMissingNotes) {
    // Section "A" yields header, note and command, "B" only header and command, which makes five
    // rows. Notes are matched to sections by name.
    const CommandDescriptor table[] = {{.section = "A", .label = "one", .id = "a", .debug = true},
                                       {.section = "B", .label = "two", .id = "b"}};
    const SectionNote notes[] = {{"A", "note A"}};
    auto rows = build_command_rows(table, notes);
    ASSERT_EQ(rows.size(), 5u);
    // A debug command is still listed, but disabled and marked with the word "debug".
    EXPECT_EQ(rows[2], (CommandRow{"a", "one", "debug", "", 1, true}));
    EXPECT_EQ(rows[3].kind, 0);  // "B" has a header and no note
    EXPECT_EQ(rows[4].id, "b");
}
