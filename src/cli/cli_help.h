// The command line's help text and the codes of the mandatory frames.
#pragma once

#include <array>
#include <string_view>

namespace kev::cli {

// In «МЕТOD» the first three letters are Cyrillic and the last two Latin, as the service's
// documentation has always printed it.
inline constexpr std::string_view CLI_HELP =
    "Команды:\n"
    "  login <логин> <пароль>   — войти и сохранить токен\n"
    "  logout                  — удалить токен\n"
    "  status                  — кто вошёл + активный альбом и его права\n"
    "  albums [страница]       — список заказов\n"
    "  init <ID заказа> <папка> — инициализировать каталог альбома\n"
    "  activate <папка>        — проверить и показать активный альбом/тариф\n"
    "  api <\xD0\x9C\xD0\x95\xD0\xA2OD> <путь> [json] — прямой запрос к сайту (отладка)\n"
    "  op <команда>            — выполнить команду приложения для активного альбома:\n"
    "    copyteachers copysort copysotr buildvins buildalbums buildsotrvin\n"
    "    uploadlayouts prepareprint exportjpg tmplvin aidownload retouch\n"
    "  codes                   — коды обязательных кадров (канон config/lists.php)\n"
    "  catalog-restore [--over] — скачать каталог учителей с сервера\n"
    "    (по умолчанию «слить»; --over — отложить манифесты и журнал в .bak и собрать заново)\n"
    "  catalog-sync            — выложить локальный каталог учителей на сервер\n"
    "  catalog-refill <ID заказа> [--album-root <папка заказа>] — пополнить\n"
    "    каталог из заказа (при любом статусе; --album-root обязателен, если заказ не активный)\n"
    "Без аргументов запускается окно приложения.";

inline constexpr std::array<std::string_view, 11> FRAME_CODES = {
    "portrait", "vin",    "cover",     "alls",         "cover1",    "cover2",
    "cover3",   "cover4", "cover_top", "cover_bottom", "cover_back"};

}  // namespace kev::cli
