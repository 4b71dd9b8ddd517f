/*
 * Defines the fixed list of desktop commands and the explanatory notes for their sections, with
 * one lookup for each. Both tables are read-only static data, so a returned pointer or view stays
 * valid for the whole run. A row and its note are joined only by identical section text, and both
 * lookups scan from the top and report a missing key as absent.
 */
#include "desktop/command_table.h"

namespace kev::desktop {

// The row count is part of the type here and in the header: an extra row does not compile, while a
// missing one leaves an empty row at the end that find_command("") would match.
const std::array<CommandDef, 20> COMMAND_TABLE = {{
    {"Учителя", "Где каталог учителей", "choose_cat", false},
    {"Учителя", "Восстановить каталог с сервера", "catalog_restore", false},
    {"Учителя", "Синхронизировать каталог", "catalog_sync", false},
    {"Учителя", "Пополнить каталог из заказа", "catalog_refill", false},
    {"1. Фото", "Подготовить фото к загрузке", "prepare", false},
    {"1. Фото", "Загрузить фото на сервер", "upload", false},
    {"2. Копирование выбранных", "Фото детей", "copy_children", false},
    {"2. Копирование выбранных", "Фото учителей", "copy_teachers", false},
    {"3. AI-ретушь", "AI Ретушь", "retouch", false},
    {"4. Копирование обработанных", "Выбранные фотографии", "copysort", false},
    {"4. Копирование обработанных", "Портреты учителей", "copysort_sotr", false},
    {"5. Шаблоны", "Шаблон виньетки", "tmpl_vin", false},
    {"5. Шаблоны", "Шаблон альбома", "tmpl_album", false},
    {"5. Шаблоны", "Загрузить шаблон альбома", "upload_template", false},
    {"6. Сборка", "Виньетки", "build_vins", false},
    {"6. Сборка", "Учительские развороты", "build_sotrvins", false},
    {"6. Сборка", "Альбомы", "build_albums", false},
    {"7. Финал", "Экспорт альбомов в JPG", "export_jpg", false},
    {"7. Финал", "Загрузить готовые альбомы на сервер", "upload_layouts", false},
    {"7. Финал", "Подготовить к печати", "prepare_print", false},
}};

// Each key must repeat the section text of COMMAND_TABLE exactly, including the number prefix;
// otherwise section_note finds nothing for that section.
const std::array<SectionNote, 8> SECTION_NOTES = {{
    {"Учителя", "Каталог учителей: восстановление с сервера, синхронизация, пополнение из заказа."},
    {"1. Фото", "Готовит отобранные кадры в папке альбома и загружает их на сервер."},
    {"2. Копирование выбранных",
     "Копирует выбранные кадры в папку альбома для последующей обработки."},
    {"3. AI-ретушь", "Обрабатывает фото альбома AI-сервисом на сервере."},
    {"4. Копирование обработанных", "Раскладывает обработанные фотографии по ФИО"},
    {"5. Шаблоны", "Генератор шаблонов альбома и виньеток, загрузка на сервер."},
    {"6. Сборка", "Собирает виньетки, учительские развороты и развороты альбома."},
    {"7. Финал", "Экспорт JPG, загрузка макетов и подготовка файлов к печати."},
}};

// Ids are compared whole and case-sensitively, so "upload" does not match "upload_template".
const CommandDef* find_command(std::string_view id) {
    for (const auto& def : COMMAND_TABLE) {
        if (def.id == id) {
            return &def;
        }
    }
    return nullptr;
}

std::optional<std::string_view> section_note(std::string_view section) {
    for (const auto& n : SECTION_NOTES) {
        if (n.section == section) {
            return n.note;
        }
    }
    return std::nullopt;
}

}  // namespace kev::desktop
