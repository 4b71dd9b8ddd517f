/*
 * Builds the Russian user-facing lines of the layout operations as plain strings, with no state
 * and no order of calls between them. A count goes to count_form with three word forms, in the
 * order that suits 1, 2 and 5, and the chosen word is set beside the number by fmt. The callers do
 * the logging, and some texts claim things that must already be true when they are sent.
 */
#include "ops/layouts/counted_texts.h"

#include <fmt/format.h>

#include "util/text.h"

namespace kev::ops::layouts {

using text::count_form;

std::string sending_vignettes_text(std::uint64_t spreads) {
    return fmt::format("Отправляю на сборку виньетов: {} {}.", spreads,
                       count_form(spreads, "разворот", "разворота", "разворотов"));
}

std::string sending_portraits_text(std::uint64_t portraits) {
    return fmt::format("Отправляю на сборку: {} {}.", portraits,
                       count_form(portraits, "портрет", "портрета", "портретов"));
}

std::string sending_album_text(std::uint64_t photos, std::uint64_t layouts) {
    // "фото" does not change with its count.
    return fmt::format("Отправляю на сборку: {} фото, {} {}.", photos, layouts,
                       count_form(layouts, "макет", "макета", "макетов"));
}

// The verb agrees with the page count though it stands before it. The title is a format argument,
// so braces in it are printed as they are.
std::string pages_accepted_text(const std::string& title, std::uint64_t pages) {
    return fmt::format("{}: {} {} стр.", title, count_form(pages, "принята", "приняты", "принято"),
                       pages);
}

// The second and third forms are the same word: only a count such as 1 takes "отправлен". The text
// also states that no order status changed.
std::string nothing_accepted_text(std::uint64_t sent) {
    return fmt::format("Сервер не принял ни одного макета ({} {}) — статус заказов не изменён.",
                       sent, count_form(sent, "отправлен", "отправлено", "отправлено"));
}

// Needs accepted <= albums, as the unsigned difference would wrap otherwise. With accepted 3 and
// albums 5 it says 2 из 5. The closing colon leads into a list the caller adds.
std::string not_all_accepted_text(std::uint64_t accepted, std::uint64_t albums) {
    // The accepted albums' status may have changed: the text says nothing of it.
    return fmt::format("Загружены не все макеты — сервер не принял {} из {}:", albums - accepted,
                       albums);
}

std::string layouts_uploaded_text(std::uint64_t albums, std::uint64_t pages) {
    return fmt::format(
        "Макеты загружены: {} {}, {} {}. Статус заказов изменён на «макет загружен».", albums,
        count_form(albums, "макет", "макета", "макетов"), pages,
        count_form(pages, "страница", "страницы", "страниц"));
}

// The group word follows "в", hence its case: "в 1 группе", "в 2 группах". The skipped count
// stands after a colon and needs no matching word.
std::string print_kit_text(std::uint64_t files, std::uint64_t groups, const std::string& kit,
                           std::uint64_t skipped) {
    return fmt::format("Комплект для печати: {} {} в {} {}.\nКаталог: {}\nПропущено заказов: {}.",
                       files, count_form(files, "файл", "файла", "файлов"), groups,
                       count_form(groups, "группе", "группах", "группах"), kit, skipped);
}

// "больше" takes the genitive, so the singular form here is "файла" and the other two are both
// "файлов".
std::string too_many_results_text(std::uint64_t limit) {
    return fmt::format("В результате задачи больше {} {} — файлы не записаны.", limit,
                       count_form(limit, "файла", "файлов", "файлов"));
}

std::string no_files_written_text(std::uint64_t entries) {
    // A done job without one file written is no success: "собран" or "сохранён" would name
    // nothing.
    if (entries == 0)
        return "Сервер сообщил, что задача выполнена, но не прислал ни одного файла — в "
               "album\\albumlayouts ничего не записано.";
    // Points the reader to the lines above, so the reason for each skipped entry must have been
    // logged before this text.
    return fmt::format("Не записан ни один файл результата: {} {} {} — причины в строках выше.",
                       entries, count_form(entries, "файл", "файла", "файлов"),
                       count_form(entries, "пропущен", "пропущены", "пропущено"));
}

}  // namespace kev::ops::layouts
