/*
 * Builds the Russian lines of the retouch from counts, names and failure phrases. The functions
 * keep no state and send nothing: they return strings for the caller to show or log. Words that
 * follow a number are chosen by count_form from three forms (as for 1, 2 and 5), while lists of
 * names only distinguish one from several. Optional clauses are built as separate strings that
 * carry their own leading space or comma, so an empty one vanishes without leaving a gap.
 */
#include "ops/retouch/counted_texts.h"

#include <algorithm>

#include <fmt/format.h>

#include "ops/retouch/kept_texts.h"
#include "ops/retouch/protocol.h"
#include "util/text.h"

namespace kev::ops::retouch {

using text::count_form;

namespace {

std::string join_names(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The separator goes before every name but the first, so a single name stands alone and an
        // empty list gives an empty string.
        out += (i > 0 ? ", " : "") + names[i];
    }
    return out;
}

// What the studio does about frames nothing tells from its own work.
constexpr const char* UNSURE_ADVICE = "Запустите «Фото детей» и повторите «AI Ретушь».";

// "{n} кадр", "{n} кадра", "{n} кадров"
std::string frames(std::uint64_t n) {
    return fmt::format("{} {}", n, frames_word(n));
}

}  // namespace

// written is the total and includes beside, so beside must not exceed it: the difference below is
// unsigned. With written 5 and beside 2 the text says 3 under their own names and 2 beside the
// studio's files.
std::string finished_text(std::uint64_t written, std::uint64_t beside, std::uint64_t failed,
                          std::uint64_t seconds) {
    // The second and third forms are the same on purpose of agreement: both "2 кадра" and "5
    // кадров" take "записаны" here.
    const std::string count = fmt::format("{} {}", frames(written),
                                          count_form(written, "записан", "записаны", "записаны"));
    std::string text;
    if (beside == 0) {
        text = fmt::format(
            "Ретушь готова: {} в папку оригиналов под исходными именами; оригиналы сохранены в "
            "резерве. Готово за {}.",
            count, duration_text(seconds));
    } else {
        // beside is above zero here, so equality means that every result went beside a studio file
        // and the split into two numbers can be dropped.
        const std::string where =
            beside == written
                ? std::string(
                      "рядом с файлами студии, занявшими их имена, с окончанием "
                      "«.retouched.jpg»")
                : fmt::format(
                      "{} под исходными именами, {} — рядом с файлами студии, занявшими "
                      "их имена, с окончанием «.retouched.jpg»",
                      written - beside, beside);
        text = fmt::format(
            "Ретушь готова: {} в папку оригиналов: {}; оригиналы сохранены в резерве. Готово за "
            "{}.",
            count, where, duration_text(seconds));
    }
    if (failed > 0) {
        text += fmt::format(" Ошибок: {}.", failed);
    }
    return text;
}

std::string already_processed_line(const std::vector<std::string>& names) {
    // The count comes from the list itself, so the number in brackets and the verbs agree with the
    // names that follow.
    const std::uint64_t n = names.size();
    return fmt::format("Уже {} ранее и не {} повторно ({}): {}.",
                       count_form(n, "обработан", "обработаны", "обработаны"),
                       count_form(n, "отправляется", "отправляются", "отправляются"), n,
                       join_names(names));
}

std::string unsure_frame_line(const std::string& name) {
    // The numbered placeholder {0} lets the one argument fill both the frame name and the path.
    return fmt::format(
        "Кадр {0} не отправляется: под этим именем было обработанное фото сервиса, а в "
        "album\\jpg\\{0} теперь другой файл, и копирование кадра не записано — не видно, "
        "переснят ли он или это правка студии. Запустите «Фото детей»: по снимку съёмки станет "
        "видно, новый ли он, и новый уйдёт на ретушь.",
        name);
}

// A list of names agrees as one frame or as several, whatever its length ends in.
std::string unsure_frames_text(const std::vector<std::string>& names) {
    // With 21 names this is false and the plural is used, where count_form would take the singular
    // form for 21.
    const bool one = names.size() == 1;
    return fmt::format("Ничего не отправлено: не видно, {} ли {} {} (см. журнал). {}",
                       one ? "переснят" : "пересняты", one ? "кадр" : "кадры", join_names(names),
                       UNSURE_ADVICE);
}

std::string unsure_frames_sentence(const std::vector<std::string>& names) {
    // The sentence is meant to be appended to another text, hence its leading space; for no names
    // it adds nothing at all.
    if (names.empty()) {
        return {};
    }
    const bool one = names.size() == 1;
    return fmt::format(" {} {} не {}: не видно, {} ли {} или это правка студии. {}",
                       one ? "Кадр" : "Кадры", join_names(names),
                       one ? "отправляется" : "отправляются", one ? "переснят" : "пересняты",
                       one ? "он" : "они", UNSURE_ADVICE);
}

std::string nothing_to_send_text(std::uint64_t waiting) {
    if (waiting == 0) {
        return "В album\\jpg нет JPG-файлов — отправлять нечего.";
    }
    // Only the noun and the verb follow the count; "заказа" belongs to the order and stays fixed.
    // For 21 this reads "ещё 21 кадр заказа обрабатывается".
    return fmt::format(
        "Новых кадров в album\\jpg нет — отправлять нечего; ещё {} заказа {} на сервере.",
        frames(waiting), count_form(waiting, "обрабатывается", "обрабатываются", "обрабатываются"));
}

std::string waiting_unreachable_text(std::uint64_t waiting, const std::string& failure) {
    // failure lands in the middle of a sentence, after "но", so it has to be a clause without a
    // capital letter or a final period, like the phrase used when it is empty.
    return fmt::format(
        "Новых кадров в album\\jpg нет — отправлять нечего: {} заказа {} результата, но {} — "
        "проверю при следующем запуске.",
        frames(waiting), count_form(waiting, "ждёт", "ждут", "ждут"),
        failure.empty() ? std::string("сервер ретуши не отвечает") : failure);
}

std::string not_fetched_text(std::uint64_t n, std::uint64_t in_work) {
    // The clause brings its own comma and disappears when nothing else is in work. For n = 2 and
    // in_work = 3 the two counts agree separately: "2 кадра … готовы", then "ещё 3 кадра
    // обрабатываются".
    const std::string rest = in_work == 0
                                 ? std::string()
                                 : fmt::format(", ещё {} {} на сервере", frames(in_work),
                                               count_form(in_work, "обрабатывается",
                                                          "обрабатываются", "обрабатываются"));
    return fmt::format(
        "Новых кадров в album\\jpg нет — отправлять нечего: {} заказа {} на сервере, но не {}{} "
        "— попробую при следующем запуске.",
        frames(n), count_form(n, "готов", "готовы", "готовы"),
        count_form(n, "скачался", "скачались", "скачались"), rest);
}

std::string waiting_for_results_text(std::uint64_t waiting, const std::string* failure,
                                     std::uint64_t not_fetched) {
    // A failed status request takes precedence over not_fetched. A null pointer means there was no
    // failure; a pointer to an empty string still counts as one and gets the default phrase.
    if (failure) {
        return waiting_unreachable_text(waiting, *failure);
    }
    if (not_fetched > 0) {
        // The clamp keeps the subtraction below from wrapping around: waiting 5 and not_fetched 2
        // give 2 and 3, while waiting 3 and not_fetched 5 give 3 and 0.
        const std::uint64_t fetch = std::min(not_fetched, waiting);
        return not_fetched_text(fetch, waiting - fetch);
    }
    return nothing_to_send_text(waiting);
}

std::string still_waiting_sentence(std::uint64_t waiting) {
    return fmt::format(
        "Ещё {} заказа {} результата на сервере — докачаю при следующем открытии заказа.",
        frames(waiting), count_form(waiting, "ждёт", "ждут", "ждут"));
}

std::string resumed_done_line(std::uint64_t downloaded) {
    // From five on the verb is impersonal, "5 кадров восстановлено", unlike the plural "записаны"
    // of finished_text.
    return fmt::format("Готово за прошлый сеанс: {} {}.", frames(downloaded),
                       count_form(downloaded, "восстановлен", "восстановлены", "восстановлено"));
}

std::string still_in_work_line(std::uint64_t in_work) {
    return fmt::format("Ещё {} заказа {} на сервере — докачаем, когда заказ будет открыт.",
                       frames(in_work),
                       count_form(in_work, "обрабатывается", "обрабатываются", "обрабатываются"));
}

std::string expired_line(std::uint64_t expired, std::uint64_t repeated,
                         std::uint64_t not_returned) {
    // This is a sentence of its own, placed after the final period of the main one. repeated is a
    // part of expired: 3 expired with 1 repeated adds " 1 из них теряется уже повторно…".
    const std::string again =
        repeated > 0
            ? fmt::format(" {} из них {} уже повторно — такие кадры сами больше не отправляются.",
                          repeated, count_form(repeated, "теряется", "теряются", "теряются"))
            : std::string();
    const std::string back = not_returned == 0 ? std::string("оригиналы возвращены")
                                               : originals_back_clause(expired, not_returned);
    // "Уже нет" requires the genitive even for one frame ("1 кадра"), so the number and the word
    // are passed separately instead of through frames().
    return fmt::format(
        "{} {} уже нет на сервере (срок хранения истёк) — {}, кадры будут отправлены заново при "
        "ближайшей обработке.{}",
        expired, frames_word_genitive(expired), back, again);
}

std::string fetch_given_up_line(const std::string& name, std::uint64_t failures,
                                const std::string& why) {
    // The third form equals the first: "1 раз", "3 раза", "5 раз".
    return fmt::format(
        "Кадр {}: результат не скачивается уже {} {} подряд ({}) — задание снято, оригинал "
        "возвращён в album\\jpg.",
        name, failures, count_form(failures, "раз", "раза", "раз"), why);
}

std::string resumed_balloon_text(std::uint64_t downloaded) {
    // The verb stands before the number yet still agrees with it: "докачан 1 кадр", "докачаны 2
    // кадра", "докачано 5 кадров".
    return fmt::format("За прошлый сеанс {} {}.",
                       count_form(downloaded, "докачан", "докачаны", "докачано"),
                       frames(downloaded));
}

std::string refused_many_line(std::uint64_t refused, const std::string& reason_text) {
    return fmt::format("{} {}: {}.", count_form(refused, "Отклонён", "Отклонены", "Отклонено"),
                       frames(refused), reason_text);
}

std::string status_text(std::uint64_t sent, std::uint64_t packets, std::uint64_t accepted,
                        std::uint64_t ready) {
    // Only ready governs word forms; the other three numbers stand after words that do not change
    // with them.
    return fmt::format("пакет {} из {} отправлен · принято сервером {} · {} {}", sent, packets,
                       accepted, count_form(ready, "готов", "готовы", "готово"), frames(ready));
}

std::string status_gave_up_text(const std::string& failure, bool answered, std::uint64_t rounds,
                                std::uint64_t given_up, std::uint64_t not_returned) {
    // rounds and given_up agree independently: 5 rounds and 1 frame give "5 раз подряд" and "1
    // кадр не дождался". answered changes only the verb phrase, and failure is quoted in brackets
    // either way.
    return fmt::format(
        "Сервис ретуши {} на запросы статуса ({}) {} {} подряд — ретушь прервана: {} не {} "
        "результата, {}.",
        answered ? "отвечает ошибкой" : "не отвечает", failure, rounds,
        count_form(rounds, "раз", "раза", "раз"), frames(given_up),
        count_form(given_up, "дождался", "дождались", "дождались"),
        originals_back_clause(given_up, not_returned));
}

std::string downloading_line(std::uint64_t files) {
    // Adjective and noun change together, "2 обработанных файла" but "5 обработанных файлов", so
    // whole phrases are passed as the forms.
    return fmt::format(
        "Скачиваю {} {}…", files,
        count_form(files, "обработанный файл", "обработанных файла", "обработанных файлов"));
}

std::string pending_line(std::uint64_t waiting, std::uint64_t in_work) {
    // The verb agrees with waiting although the number comes after it; "в работе" needs no
    // agreement.
    return fmt::format("На сервере по заказу: {} скачивания {} · в работе {}",
                       count_form(waiting, "ждёт", "ждут", "ждут"), waiting, in_work);
}

std::string processed_part(std::uint64_t processed) {
    // The leading space lets this follow another sentence directly.
    return fmt::format(" Уже обработано: {} — повторно не {}.", processed,
                       count_form(processed, "отправится", "отправятся", "отправятся"));
}

}  // namespace kev::ops::retouch
