// Every step's failure name, as both front ends read it from the operation's registry row.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/step_names.h"
#include "ops/registry/operations.h"

namespace kev::cli::test {
namespace {

// Keeps the expected failure names of the operations in one table and checks them from two sides:
// in the registry row found by the word, and in what step_name() and cli_error_text() make of a
// command line's arguments. words_of() turns a table command into that argument list. A row with
// an empty command belongs to the window, and there the command line must give no name. The second
// test covers argument lists that run no operation.
struct NamedStep {
    std::string_view word;     // the registry's word
    std::string_view command;  // how the command line runs it; empty: the window only
    std::string_view name;     // the name a failure of it begins with, on either front
};

// A new operation needs a row here, because the test compares the table's size with the
// registry's. Word and command can differ: catalogrestore runs as catalog-restore, without `op`.
constexpr NamedStep STEPS[] = {
    {"copyteachers", "op copyteachers", "Копирование выбранных — фото учителей"},
    {"copysort", "op copysort", "Копирование обработанных — фото альбома"},
    {"copysotr", "op copysotr", "Копирование обработанных — портреты учителей"},
    {"buildvins", "op buildvins", "Собрать виньетки"},
    {"buildalbums", "op buildalbums", "Сборка альбомов"},
    {"buildsotrvin", "op buildsotrvin", "Собрать учительские развороты"},
    {"uploadlayouts", "op uploadlayouts", "Загрузка макетов на сервер"},
    {"prepareprint", "op prepareprint", "Подготовка к печати"},
    {"exportjpg", "op exportjpg", "Экспорт альбомов в JPG"},
    {"tmplvin", "op tmplvin", "Создание шаблона виньеток"},
    {"aidownload", "op aidownload", "Скачать обработанные"},
    {"retouch", "op retouch", "AI Ретушь"},
    {"catalogrestore", "catalog-restore", "Восстановление каталога с сервера"},
    {"catalogsync", "catalog-sync", "Синхронизация каталога с сервером"},
    {"catalogrefill", "catalog-refill", "Пополнение каталога из заказа"},
    {"prepare", "", "Подготовка фото к загрузке"},
    {"upload", "", "Загрузка фото на сервер"},
    {"copychildren", "", "Копирование выбранных — фото детей"},
    {"tmplalbum", "", "Создание шаблона альбома"},
    {"uploadtemplate", "", "Загрузка шаблона в заказ"},
};

// "op copysort" gives two arguments, "catalog-restore" gives one, and an empty command gives none.
std::vector<std::string> words_of(std::string_view command) {
    std::vector<std::string> out;
    while (!command.empty()) {
        const auto space = command.find(' ');
        out.emplace_back(command.substr(0, space));
        // With no space left the view must be emptied by hand: npos + 1 wraps to 0, so substr
        // would return the same text and the loop would never end.
        command = space == std::string_view::npos ? std::string_view{} : command.substr(space + 1);
    }
    return out;
}

TEST(StepNames, EveryRegistryRowIsNamedAndTheCommandLineReadsTheName) {
    const ops::OpRegistry& registry = ops::operations();
    ASSERT_EQ(registry.rows().size(), std::size(STEPS));
    for (const NamedStep& step : STEPS) {
        const ops::OpRow* row = registry.find(step.word);
        // The row is dereferenced next, so a missing one has to end the test here.
        ASSERT_NE(row, nullptr) << step.word;
        EXPECT_EQ(row->step, step.name) << step.word;
        if (step.command.empty()) {
            // A step of the window alone: the command line's `op` does not know its word.
            EXPECT_NE(row->front, ops::OpFront::CliOp) << step.word;
            EXPECT_EQ(step_name({"op", std::string(step.word)}), "") << step.word;
            continue;
        }
        std::vector<std::string> arguments = words_of(step.command);
        EXPECT_EQ(step_name(arguments), step.name) << step.command;
        // A surplus argument must not change the name: {"op", "copysort", "extra"} still names the
        // step of copysort.
        arguments.emplace_back("extra");
        EXPECT_EQ(step_name(arguments), step.name) << step.command;
        // Only the leading "copyfilessotr" gives way to the step's name; the later ": {}" stays as
        // it was.
        EXPECT_EQ(cli_error_text(arguments, "copyfilessotr: сервер ответил 500: {}"),
                  std::string(step.name) + ": сервер ответил 500: {}")
            << step.command;
    }
}

TEST(StepNames, CommandsThatRunNoOperationNameNoStep) {
    // "copyteachers" is a registry word, yet without "op" before it, it names no step.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {}, {"op"}, {"op", "Retouch"}, {"login", "a", "b"}, {"albums"}, {"copyteachers"}}) {
        EXPECT_EQ(step_name(arguments), "") << (arguments.empty() ? "" : arguments[0]);
        // With no step to name, the prefix "login: " is dropped and nothing takes its place.
        EXPECT_EQ(cli_error_text(arguments, "login: not found"), "not found");
    }
}

}  // namespace
}  // namespace kev::cli::test
