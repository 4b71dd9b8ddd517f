#include "cli/step_names.h"

#include "util/shown_text.h"

namespace kev::cli {

namespace {

struct StepName {
    const char* command;  // the first argument
    const char* word;     // the op word, or nullptr for a command of its own
    const char* name;     // the window's title of the same step
};

constexpr StepName STEP_NAMES[] = {
    {"op", "copyteachers", "Копирование выбранных — фото учителей"},
    {"op", "copysort", "Копирование обработанных — фото альбома"},
    {"op", "copysotr", "Копирование обработанных — портреты учителей"},
    {"op", "retouch", "AI Ретушь"},
    {"op", "tmplvin", "Создание шаблона виньеток"},
    {"op", "buildvins", "Собрать виньетки"},
    {"op", "buildsotrvin", "Собрать учительские развороты"},
    {"op", "buildalbums", "Сборка альбомов"},
    {"op", "exportjpg", "Экспорт альбомов в JPG"},
    {"op", "uploadlayouts", "Загрузка макетов на сервер"},
    {"op", "prepareprint", "Подготовка к печати"},
    {"catalog-restore", nullptr, "Восстановление каталога с сервера"},
    {"catalog-sync", nullptr, "Синхронизация каталога с сервером"},
    {"catalog-refill", nullptr, "Пополнение каталога из заказа"},
};

}  // namespace

std::string_view step_name(const std::vector<std::string>& arguments) {
    if (arguments.empty())
        return {};
    for (const StepName& s : STEP_NAMES) {
        if (arguments[0] != s.command)
            continue;
        if (s.word == nullptr || (arguments.size() > 1 && arguments[1] == s.word))
            return s.name;
    }
    return {};
}

std::string cli_error_text(const std::vector<std::string>& arguments, std::string_view error) {
    return text::step_error_text(step_name(arguments), error);
}

}  // namespace kev::cli
