/*
 * Turns frame counts into the Russian texts a run ends with or logs, agreeing verbs, nouns and
 * pronouns with the number. The functions hold no state and know nothing but their arguments, so
 * the originals must have been put back, or have failed to be, before not_returned is passed in.
 * Longer texts are assembled from shorter ones: originals_back_clause has no closing stop because
 * its users set it inside a sentence, while the sentences meant to follow other text begin with a
 * space and are empty when their count is zero.
 */
#include "ops/retouch/kept_texts.h"

#include <fmt/format.h>

#include "ops/retouch/protocol.h"
#include "util/text.h"

namespace kev::ops::retouch {

using text::count_form;

// Zero is tested first, so total 0 with not_returned 0 still reads as returned. With total 5,
// not_returned 5 says that none came back, while 2 gives the returned wording with an exception
// for 2 frames.
std::string originals_back_clause(std::uint64_t total, std::uint64_t not_returned) {
    if (not_returned == 0) {
        return "оригиналы возвращены в album\\jpg";
    }
    if (not_returned >= total) {
        return "оригиналы вернуть не удалось — они остаются в album\\jpg.bak";
    }
    return fmt::format(
        "оригиналы возвращены в album\\jpg, кроме {} {}: {} вернуть не удалось — {} в "
        "album\\jpg.bak",
        not_returned, frames_word_genitive(not_returned),
        count_form(not_returned, "его", "их", "их"),
        count_form(not_returned, "он остаётся", "они остаются", "они остаются"));
}

std::string originals_not_back_sentence(std::uint64_t not_returned) {
    if (not_returned == 0) {
        return {};
    }
    return fmt::format(" {} {} {} вернуть из резерва не удалось — {} в album\\jpg.bak.",
                       count_form(not_returned, "Оригинал", "Оригиналы", "Оригиналы"), not_returned,
                       frames_word_genitive(not_returned),
                       count_form(not_returned, "он остаётся", "они остаются", "они остаются"));
}

std::string jobs_kept_sentence(std::uint64_t kept) {
    if (kept == 0) {
        return {};
    }
    // One job needs its own sentence, as noun, verb and pronoun all change. 21 takes the plural
    // below, where just the word for frames follows the number.
    if (kept == 1) {
        return " Задание 1 кадра сохранено — результат заберу при следующем запуске, повторно "
               "кадр не отправится.";
    }
    return fmt::format(
        " Задания {} {} сохранены — результаты заберу при следующем запуске, повторно эти кадры "
        "не отправятся.",
        kept, frames_word_genitive(kept));
}

std::string session_ended_text(std::uint64_t unsent, std::uint64_t kept,
                               std::uint64_t not_returned) {
    std::string text = "Ретушь прервана: сессия истекла — нужно войти заново.";
    // Unsent frames are named ahead of kept jobs: with unsent 2 and kept 3 the text speaks of the
    // 2 not sent, the clause about originals covers 5 frames, and the 3 jobs appear in the closing
    // sentence.
    if (unsent > 0) {
        text +=
            fmt::format(" Не {} {} {}", count_form(unsent, "отправлен", "отправлены", "отправлены"),
                        unsent, frames_word(unsent));
    } else if (kept > 0) {
        text += fmt::format(" Результатов {} {} не дождались", kept, frames_word_genitive(kept));
    }
    if (unsent + kept > 0) {
        text += fmt::format("; {}.", originals_back_clause(unsent + kept, not_returned));
    } else {
        text += ".";
    }
    return text + jobs_kept_sentence(kept);
}

std::string nothing_came_back_text(std::uint64_t failed, std::uint64_t not_returned) {
    return fmt::format("Ни один кадр не вернулся с ретуши: ошибок {} — {}, смотрите журнал.",
                       failed,
                       not_returned == 0 ? std::string("оригиналы возвращены")
                                         : originals_back_clause(failed, not_returned));
}

std::string fetch_given_up_kept_line(const std::string& name, std::uint64_t failures,
                                     const std::string& why) {
    return fmt::format(
        "Кадр {}: результат не скачивается уже {} {} подряд ({}), а оригинал вернуть из резерва "
        "не удалось — задание оставлено, проверю при следующем открытии заказа.",
        name, failures, count_form(failures, "раз", "раза", "раз"), why);
}

std::string late_packet_line(std::uint64_t jobs) {
    return fmt::format(
        "Сервер пока не знает {} {} из пакета, который уходил, когда прошлый сеанс прервался, — "
        "пакет мог ещё не записаться на сервере; спрашиваю ещё немного, прежде чем считать {}.",
        jobs, frames_word_genitive(jobs),
        count_form(jobs, "его неотправленным", "их неотправленными", "их неотправленными"));
}

}  // namespace kev::ops::retouch
