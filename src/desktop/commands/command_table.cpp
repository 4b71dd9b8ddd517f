/*
 * Keeps the desktop's commands and section notes as constant tables and answers lookups over them.
 * Code that needs the whole list takes the span, code that holds an id goes through a linear
 * search, and the label lookup builds on that same search. The shell's row builder turns both
 * tables into the rows of the command list, so what a row shows and how it starts come from one
 * entry. The tables are compile-time constants, so the calls need no set-up and may come in any
 * order.
 */
#include "desktop/commands/command_table.h"

#include <array>

namespace kev::desktop::commands {

using shell::CommandRow;

namespace {

using enum CommandStart;

// Shorthand for commands gated by the service alone: tariff_field stays null, so no tariff is
// asked for. Rows with a tariff gate spell out both members: {true, &api::Tariff::uch_cat} needs
// both, {false, &api::Tariff::uch_make} only the tariff.
constexpr CommandGates SERVER{.server = true};

// An omitted field takes the descriptor's default, and that default is a rule: no .start means the
// confirm dialog, no .needs_order means an active order is required, no .gates means neither
// service nor tariff counts. So build_albums needs an order, asks first and has no gate on the
// service. Designated initializers must follow the field order of CommandDescriptor, or the row
// does not compile. The id and op words are separate and may differ, as copysort_sotr and copysotr
// do.
constexpr std::array COMMANDS = {
    CommandDescriptor{.section = "Учителя",
                      .label = "Где каталог учителей",
                      .id = "choose_cat",
                      .needs_order = false,
                      .start = ChooseCatalog},
    CommandDescriptor{.section = "Учителя",
                      .label = "Восстановить каталог с сервера",
                      .id = "catalog_restore",
                      .gates = SERVER,
                      .needs_order = false,
                      .start = CatalogRestore,
                      .op = "catalogrestore"},
    CommandDescriptor{.section = "Учителя",
                      .label = "Синхронизировать каталог",
                      .id = "catalog_sync",
                      .gates = SERVER,
                      .needs_order = false,
                      .start = CatalogSync,
                      .op = "catalogsync",
                      .confirm = "Локальный каталог учителей будет выложен на сервер: "
                                 "новые школы и файлы досылаются, изменения "
                                 "публикуются."},
    CommandDescriptor{.section = "Учителя",
                      .label = "Пополнить каталог из заказа",
                      .id = "catalog_refill",
                      .gates = SERVER,
                      .start = CatalogRefill,
                      .op = "catalogrefill",
                      .confirm = "Из заказа №{} в каталог учителей добавятся снятые "
                                 "портреты учителей из папки sotr_photos."},
    CommandDescriptor{.section = "1. Фото",
                      .label = "Подготовить фото к загрузке",
                      .id = "prepare",
                      .start = PhotoSource,
                      .op = "prepare"},
    CommandDescriptor{.section = "1. Фото",
                      .label = "Загрузить фото на сервер",
                      .id = "upload",
                      .gates = SERVER,
                      .op = "upload",
                      .confirm = "Фотографии будут загружены на сервер"},
    CommandDescriptor{.section = "2. Копирование выбранных",
                      .label = "Фото детей",
                      .id = "copy_children",
                      .gates = SERVER,
                      .op = "copychildren",
                      .confirm = "Выбранные фото детей скопируются в папку альбома "
                                 "поверх существующих файлов."},
    CommandDescriptor{.section = "2. Копирование выбранных",
                      .label = "Фото учителей",
                      .id = "copy_teachers",
                      .gates = {true, &api::Tariff::uch_cat},
                      .op = "copyteachers",
                      .confirm = "Выбранные фото учителей скопируются в папку альбома "
                                 "поверх существующих файлов."},
    CommandDescriptor{.section = "3. AI-ретушь",
                      .label = "AI Ретушь",
                      .id = "retouch",
                      .gates = {true, &api::Tariff::retouch_access},
                      .start = Window,
                      .op = "retouch",
                      .queues_while_busy = false},
    CommandDescriptor{.section = "4. Копирование обработанных",
                      .label = "Выбранные фотографии",
                      .id = "copysort",
                      .gates = SERVER,
                      .op = "copysort",
                      .confirm = "Обработанные фотографии альбома будут заново "
                                 "скопированы в папки выкладки; существующие файлы "
                                 "заменятся."},
    CommandDescriptor{.section = "4. Копирование обработанных",
                      .label = "Портреты учителей",
                      .id = "copysort_sotr",
                      .gates = SERVER,
                      .op = "copysotr",
                      .confirm = "Портреты учителей будут перезаписаны в папке "
                                 "выкладки",
                      .needs_catalog_setting = true},
    CommandDescriptor{.section = "5. Шаблоны",
                      .label = "Шаблон виньетки",
                      .id = "tmpl_vin",
                      .start = Window,
                      .op = "tmplvin"},
    CommandDescriptor{.section = "5. Шаблоны",
                      .label = "Шаблон альбома",
                      .id = "tmpl_album",
                      .start = Window,
                      .op = "tmplalbum"},
    CommandDescriptor{.section = "5. Шаблоны",
                      .label = "Загрузить шаблон альбома",
                      .id = "upload_template",
                      .gates = SERVER,
                      .start = TemplateFile,
                      .op = "uploadtemplate",
                      .confirm = "Файл «{}» будет загружен в заказ и заменит прежний "
                                 "шаблон на сервере."},
    CommandDescriptor{.section = "6. Сборка",
                      .label = "Виньетки",
                      .id = "build_vins",
                      .start = Window,
                      .op = "buildvins"},
    CommandDescriptor{.section = "6. Сборка",
                      .label = "Учительские развороты",
                      .id = "build_sotrvins",
                      .gates = {false, &api::Tariff::uch_make},
                      .start = Window,
                      .op = "buildsotrvin"},
    CommandDescriptor{.section = "6. Сборка",
                      .label = "Альбомы",
                      .id = "build_albums",
                      .op = "buildalbums",
                      .confirm = "Все макеты альбомов соберутся заново; готовые файлы "
                                 "в album\\albumlayouts будут перезаписаны."},
    CommandDescriptor{.section = "7. Финал",
                      .label = "Экспорт альбомов в JPG",
                      .id = "export_jpg",
                      .op = "exportjpg",
                      .confirm = "JPG-экспорт всех альбомов выполнится заново поверх "
                                 "существующих файлов в album\\albumlayouts.",
                      .silent = true},
    CommandDescriptor{.section = "7. Финал",
                      .label = "Загрузить готовые альбомы на сервер",
                      .id = "upload_layouts",
                      .gates = SERVER,
                      .op = "uploadlayouts",
                      .confirm = "Готовые макеты будут загружены на сервер заново и "
                                 "заменят прежние."},
    CommandDescriptor{.section = "7. Финал",
                      .label = "Подготовить к печати",
                      .id = "prepare_print",
                      .op = "prepareprint",
                      .confirm = "Файлы подготовки к печати создадутся заново поверх "
                                 "существующих."},
};

// The section strings repeat those in COMMANDS letter for letter and in the same order, so
// renaming a section means changing it in both tables.
constexpr std::array NOTES = {
    SectionNote{"Учителя",
                "Каталог учителей: восстановление с сервера, синхронизация, пополнение из заказа."},
    SectionNote{"1. Фото", "Готовит отобранные кадры в папке альбома и загружает их на сервер."},
    SectionNote{"2. Копирование выбранных",
                "Копирует выбранные кадры в папку альбома для последующей обработки."},
    SectionNote{"3. AI-ретушь", "Обрабатывает фото альбома AI-сервисом на сервере."},
    SectionNote{"4. Копирование обработанных", "Раскладывает обработанные фотографии по ФИО"},
    SectionNote{"5. Шаблоны", "Генератор шаблонов альбома и виньеток, загрузка на сервер."},
    SectionNote{"6. Сборка", "Собирает виньетки, учительские развороты и развороты альбома."},
    SectionNote{"7. Финал", "Экспорт JPG, загрузка макетов и подготовка файлов к печати."},
};

}  // namespace

// The span points into a constant array that lives as long as the program, so callers may keep it
// and the addresses of its descriptors.
std::span<const CommandDescriptor> command_table() {
    return COMMANDS;
}

// Compares ids exactly, case included, from the top and stops at the first match, so a repeated id
// would hide the later row. An empty id matches no row and gives null. The pointer leads into the
// constant table and is not the caller's to free.
const CommandDescriptor* find_command(std::string_view id) {
    // The loop variable has to be a reference: with a copy, &def would point at a local that is
    // gone after the return.
    for (const auto& def : COMMANDS) {
        if (def.id == id)
            return &def;
    }
    return nullptr;
}

std::string_view command_label(std::string_view id) {
    const CommandDescriptor* def = find_command(id);
    // An unknown id yields a view whose data() is null, so check empty() before handing it to code
    // that wants a C string. For build_vins the view is «Виньетки», the literal in the table
    // itself.
    return def != nullptr ? def->label : std::string_view{};
}

std::vector<CommandRow> build_command_rows() {
    // The shell:: qualifier matters: the plain name would find this function, which takes no
    // arguments, and the call would not compile. Twenty commands plus a title and a note for each
    // of eight sections make up the 36 rows, so a new command changes that count.
    return shell::build_command_rows(COMMANDS, NOTES);
}

}  // namespace kev::desktop::commands
