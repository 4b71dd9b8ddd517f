// The availability rules over single rows, and the confirm texts of the 12 commands.
#include <gtest/gtest.h>

#include "desktop/commands/availability.h"
#include "desktop/commands/command_dispatch.h"
#include "desktop/commands/command_table.h"

using namespace kev::desktop;
using namespace kev::desktop::commands;
using kev::api::Tariff;

namespace {

// Builds a tariff in which just the three fields the command gates look at are set; the arguments
// follow the order retouch_access, uch_cat, uch_make, so tariff(1, 0, 2) grants retouching and
// neither of the other two.
Tariff tariff(std::int64_t retouch, std::int64_t uch_cat, std::int64_t uch_make) {
    Tariff t;
    t.retouch_access = retouch;
    t.uch_cat = uch_cat;
    t.uch_make = uch_make;
    return t;
}

}  // namespace

// The rows pin the order in which reasons win: debug over tariff, tariff over server. A gate opens
// on the value 1 alone. copy_teachers follows uch_cat, since it stays closed with (1, 0, 1), and
// build_sotrvins follows uch_make, since it stays closed with (1, 1, 0). An id without gates stays
// enabled even with a zero tariff and the server down.
TEST(Availability, GatesNeedExactlyOneAndFollowPrecedence) {
    struct Case {
        const char* id;
        bool debug;
        // Empty stands for no active order, which is different from a tariff of zeros: the first
        // skips the tariff gate, the second closes it.
        std::optional<Tariff> tariff;
        bool server_down;
        bool disabled;
        // The short key behind the disabled state, not the sentence for the user;
        // disabled_reason_text turns it into one.
        const char* reason;
    };
    const Case cases[] = {
        {"retouch", false, tariff(1, 0, 2), false, false, ""},
        {"copy_teachers", false, tariff(1, 0, 2), false, true, "тариф"},
        {"build_sotrvins", false, tariff(1, 0, 2), false, true, "тариф"},
        {"build_sotrvins", false, tariff(1, 1, 1), false, false, ""},
        {"copy_teachers", false, std::nullopt, false, false, ""},  // no order yet: no tariff gate
        {"copy_teachers", false, tariff(1, 0, 1), true, true, "тариф"},
        {"upload", false, tariff(1, 1, 1), true, true, "server"},
        {"prepare", false, tariff(1, 1, 1), true, false, ""},
        {"build_sotrvins", false, tariff(1, 1, 0), true, true, "тариф"},  // no server gate
        {"retouch", true, tariff(0, 0, 0), true, true, "debug"},
        {"unknown_id", false, tariff(0, 0, 0), true, false, ""},
    };
    for (const auto& c : cases) {
        const RowAvailability got = row_availability(c.id, c.debug, c.tariff, c.server_down, "");
        // Both fields are checked because an enabled row must also carry an empty reason.
        EXPECT_EQ(got.disabled, c.disabled) << c.id;
        EXPECT_EQ(got.reason, c.reason) << c.id;
    }
}

// Counts over the real command table, so adding a command or changing its need for the server
// makes this number move and has to be a deliberate step.
TEST(Availability, ElevenCommandsNeedTheService) {
    int gated = 0;
    for (const auto& def : command_table()) {
        // Debug is off and there is no tariff because both reasons outrank "server" and would hide
        // it from the count.
        const auto got = row_availability(def.id, false, std::nullopt, true, "");
        gated += got.reason == "server" ? 1 : 0;
    }
    EXPECT_EQ(gated, 11);
}

// The status column is rewritten from its previous text. A closed tariff replaces a finished or
// empty status but leaves a running one alone; an open tariff clears just the text the tariff gate
// itself put there, so "готово ✓" survives.
TEST(Availability, TariffStatusText) {
    const auto closed = tariff(0, 0, 0);
    const auto open = tariff(1, 1, 1);
    struct Case {
        // Points at one of the two optionals below, which therefore have to outlive the table of
        // cases.
        const std::optional<Tariff>* tariff;
        const char* before;
        const char* after;
    };
    const std::optional<Tariff> closed_t = closed, open_t = open;
    const Case cases[] = {
        {&closed_t, "выполняется…", "выполняется…"},
        {&closed_t, "готово ✓", "доступно на другом тарифе"},
        {&closed_t, "", "доступно на другом тарифе"},
        {&open_t, "доступно на другом тарифе", ""},
        {&open_t, "готово ✓", "готово ✓"},
    };
    for (const auto& c : cases) {
        // The server is up and debug is off here, so the tariff alone decides the status.
        EXPECT_EQ(row_availability("retouch", false, *c.tariff, false, c.before).status, c.after)
            << c.before;
    }
}

// The keys are the same strings row_availability returns as its reason; renaming one there without
// renaming it here would lose the sentence.
TEST(Availability, DisabledReasonTexts) {
    EXPECT_EQ(disabled_reason_text("server"),
              "сервер сейчас недоступен — ведём технические работы, попробуйте позже.");
    EXPECT_EQ(disabled_reason_text("тариф"), "доступно на другом тарифе.");
    EXPECT_EQ(disabled_reason_text("debug"), "эта команда ещё не отлажена, будет включена позже.");
}

// Pins title and text word for word. The argument matters in two rows: upload_template shows the
// file path, and catalog_refill shows the order number, so "77" gives "Из заказа №77".
TEST(ConfirmTexts, TwelveCommands) {
    struct Case {
        const char* id;
        const char* arg;
        const char* title;
        const char* text;
    };
    const Case cases[] = {
        {"catalog_sync", "", "Синхронизация каталога с сервером",
         "Локальный каталог учителей будет выложен на сервер: новые школы и файлы досылаются, "
         "изменения "
         "публикуются."},
        {"upload", "", "Загрузка фото на сервер", "Фотографии будут загружены на сервер"},
        {"copy_children", "", "Копирование выбранных — фото детей",
         "Выбранные фото детей скопируются в папку альбома поверх существующих файлов."},
        {"upload_template", "/t/a.sla", "Загрузка шаблона в заказ",
         "Файл «/t/a.sla» будет загружен в заказ и заменит прежний шаблон на сервере."},
        {"catalog_refill", "77", "Пополнение каталога из заказа",
         "Из заказа №77 в каталог учителей добавятся снятые портреты учителей из папки "
         "sotr_photos."},
        {"copy_teachers", "", "Копирование выбранных — фото учителей",
         "Выбранные фото учителей скопируются в папку альбома поверх существующих файлов."},
        {"copysort", "", "Копирование обработанных — фото альбома",
         "Обработанные фотографии альбома будут заново скопированы в папки выкладки; существующие "
         "файлы "
         "заменятся."},
        {"copysort_sotr", "", "Копирование обработанных — портреты учителей",
         "Портреты учителей будут перезаписаны в папке выкладки"},
        {"build_albums", "", "Сборка альбомов",
         "Все макеты альбомов соберутся заново; готовые файлы в album\\albumlayouts будут "
         "перезаписаны."},
        {"export_jpg", "", "Экспорт альбомов в JPG",
         "JPG-экспорт всех альбомов выполнится заново поверх существующих файлов в "
         "album\\albumlayouts."},
        {"upload_layouts", "", "Загрузка макетов на сервер",
         "Готовые макеты будут загружены на сервер заново и заменят прежние."},
        {"prepare_print", "", "Подготовка к печати",
         "Файлы подготовки к печати создадутся заново поверх существующих."},
    };
    for (const auto& c : cases) {
        const auto got = confirm_texts(c.id, c.arg);
        // ASSERT rather than EXPECT, because the next lines dereference the optional.
        ASSERT_TRUE(got.has_value()) << c.id;
        EXPECT_EQ(got->title, c.title) << c.id;
        EXPECT_EQ(got->text, c.text) << c.id;
    }
    // Commands without a confirmation give an empty optional, not empty texts.
    EXPECT_FALSE(confirm_texts("retouch").has_value());
    EXPECT_FALSE(confirm_texts("prepare").has_value());
}
