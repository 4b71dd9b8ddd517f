// Every word of a counted line agrees with its count: 1, 2, 5 and 21 take three forms.
#include <gtest/gtest.h>

#include <functional>

#include "ops/retouch/counted_texts.h"

namespace kev::ops::retouch {
namespace {

// Calls each text builder of the table with the same four counts and looks in what it returns for
// the fragment whose noun, verb or participle has to follow the number. A row ties together a
// label, a call that leaves just the count free, and the four fragments expected, so a new counted
// text needs one more row and no new code. The loop at the end walks the table. The exact
// comparisons after it cover what the table leaves out: a count of zero, an empty list, and one
// finished text from its first word to its last.
TEST(RetouchCountedTexts, EveryWordAgreesWithItsCount) {
    struct Line {
        // Printed in the failure message, where it is the quickest way back to the failing row.
        std::string what;
        // The lambdas pin the other arguments so that just the count moves. In "run finished
        // beside" the total is n + 1, so for n = 5 the text splits 6 frames into 1 under the
        // original names and 5 beside, and the first number stays 1 in all four forms. "expired
        // again" takes 30 as its total to leave room for a part of 21. Builders that take a list
        // get n copies of "x".
        std::function<std::string(std::uint64_t)> make;
        // The part that depends on the count, for 1, 2, 5 and 21.
        std::array<std::string, 4> forms;
    };
    // The forms of a row stand in the order of the counts below. Some rows need three wordings, as
    // "восстановлен", "восстановлены" and "восстановлено" do, while others share one for 2 and 5.
    // In "expired" the noun is in the genitive, hence "1 кадра" but "2 кадров".
    const std::vector<Line> lines = {
        {"run finished",
         [](std::uint64_t n) { return finished_text(n, 0, 0, 41); },
         {"Ретушь готова: 1 кадр записан в папку", "Ретушь готова: 2 кадра записаны в папку",
          "Ретушь готова: 5 кадров записаны в папку", "Ретушь готова: 21 кадр записан в папку"}},
        {"run finished beside",
         [](std::uint64_t n) { return finished_text(n + 1, n, 0, 41); },
         {": 1 под исходными именами, 1 — рядом", ": 1 под исходными именами, 2 — рядом",
          ": 1 под исходными именами, 5 — рядом", ": 1 под исходными именами, 21 — рядом"}},
        {"already processed",
         [](std::uint64_t n) { return already_processed_line(std::vector<std::string>(n, "x")); },
         {"Уже обработан ранее и не отправляется повторно (1)",
          "Уже обработаны ранее и не отправляются повторно (2)",
          "Уже обработаны ранее и не отправляются повторно (5)",
          "Уже обработан ранее и не отправляется повторно (21)"}},
        {"nothing new, in work",
         nothing_to_send_text,
         {"ещё 1 кадр заказа обрабатывается", "ещё 2 кадра заказа обрабатываются",
          "ещё 5 кадров заказа обрабатываются", "ещё 21 кадр заказа обрабатывается"}},
        {"nothing new, service down",
         [](std::uint64_t n) { return waiting_unreachable_text(n); },
         {"1 кадр заказа ждёт результата", "2 кадра заказа ждут результата",
          "5 кадров заказа ждут результата", "21 кадр заказа ждёт результата"}},
        {"nothing new, not fetched",
         [](std::uint64_t n) { return not_fetched_text(n); },
         {"1 кадр заказа готов на сервере, но не скачался",
          "2 кадра заказа готовы на сервере, но не скачались",
          "5 кадров заказа готовы на сервере, но не скачались",
          "21 кадр заказа готов на сервере, но не скачался"}},
        {"still waiting after a run",
         still_waiting_sentence,
         {"Ещё 1 кадр заказа ждёт результата", "Ещё 2 кадра заказа ждут результата",
          "Ещё 5 кадров заказа ждут результата", "Ещё 21 кадр заказа ждёт результата"}},
        {"resumed",
         resumed_done_line,
         {"1 кадр восстановлен.", "2 кадра восстановлены.", "5 кадров восстановлено.",
          "21 кадр восстановлен."}},
        {"still in work",
         still_in_work_line,
         {"Ещё 1 кадр заказа обрабатывается", "Ещё 2 кадра заказа обрабатываются",
          "Ещё 5 кадров заказа обрабатываются", "Ещё 21 кадр заказа обрабатывается"}},
        {"expired",
         [](std::uint64_t n) { return expired_line(n, 0); },
         {"1 кадра уже нет на сервере", "2 кадров уже нет на сервере",
          "5 кадров уже нет на сервере", "21 кадра уже нет на сервере"}},
        {"expired again",
         [](std::uint64_t n) { return expired_line(30, n); },
         {" 1 из них теряется уже повторно", " 2 из них теряются уже повторно",
          " 5 из них теряются уже повторно", " 21 из них теряется уже повторно"}},
        {"given up",
         [](std::uint64_t n) { return fetch_given_up_line("a.jpg", n, "x"); },
         {"уже 1 раз подряд", "уже 2 раза подряд", "уже 5 раз подряд", "уже 21 раз подряд"}},
        {"balloon",
         resumed_balloon_text,
         {"За прошлый сеанс докачан 1 кадр.", "За прошлый сеанс докачаны 2 кадра.",
          "За прошлый сеанс докачано 5 кадров.", "За прошлый сеанс докачан 21 кадр."}},
        {"refused",
         [](std::uint64_t n) { return refused_many_line(n, "заказ не в работе"); },
         {"Отклонён 1 кадр: заказ не в работе.", "Отклонены 2 кадра: заказ не в работе.",
          "Отклонено 5 кадров: заказ не в работе.", "Отклонён 21 кадр: заказ не в работе."}},
        {"status",
         [](std::uint64_t n) { return status_text(1, 3, 30, n); },
         {"· готов 1 кадр", "· готовы 2 кадра", "· готово 5 кадров", "· готов 21 кадр"}},
        {"gave up, rounds",
         [](std::uint64_t n) { return status_gave_up_text("x", false, n, 3); },
         {"(x) 1 раз подряд", "(x) 2 раза подряд", "(x) 5 раз подряд", "(x) 21 раз подряд"}},
        {"gave up, frames",
         [](std::uint64_t n) { return status_gave_up_text("x", false, 4, n); },
         {"1 кадр не дождался результата", "2 кадра не дождались результата",
          "5 кадров не дождались результата", "21 кадр не дождался результата"}},
        {"downloading",
         downloading_line,
         {"Скачиваю 1 обработанный файл…", "Скачиваю 2 обработанных файла…",
          "Скачиваю 5 обработанных файлов…", "Скачиваю 21 обработанный файл…"}},
        {"pending",
         [](std::uint64_t n) { return pending_line(n, 0); },
         {"ждёт скачивания 1 ·", "ждут скачивания 2 ·", "ждут скачивания 5 ·",
          "ждёт скачивания 21 ·"}},
        // A list of names agrees as one frame or as several, whatever its length ends in.
        {"unsure, nothing sent",
         [](std::uint64_t n) { return unsure_frames_text(std::vector<std::string>(n, "x")); },
         {"не видно, переснят ли кадр x (", "не видно, пересняты ли кадры x, x (",
          "не видно, пересняты ли кадры x, x,", "не видно, пересняты ли кадры x, x,"}},
        {"unsure beside others",
         [](std::uint64_t n) { return unsure_frames_sentence(std::vector<std::string>(n, "x")); },
         {" Кадр x не отправляется: не видно, переснят ли он или",
          " Кадры x, x не отправляются: не видно, пересняты ли они или",
          " Кадры x, x, x, x, x не отправляются: не видно, пересняты ли они или",
          "x не отправляются: не видно, пересняты ли они или"}},
        {"processed part",
         processed_part,
         {"обработано: 1 — повторно не отправится.", "обработано: 2 — повторно не отправятся.",
          "обработано: 5 — повторно не отправятся.", "обработано: 21 — повторно не отправится."}},
    };
    // 21 is here because it takes the wording of 1: a builder that tested for n == 1 instead of
    // looking at how the number ends would pass the first three counts and fail this one.
    const std::uint64_t counts[] = {1, 2, 5, 21};
    for (const auto& line : lines) {
        // The index picks the count and its form together, so a fifth count means a longer array
        // in Line, a new bound here and one more fragment in each row.
        for (std::size_t i = 0; i < 4; ++i) {
            const std::string text = line.make(counts[i]);
            // A search rather than an equality, so the rest of a sentence may be reworded freely.
            // The fragments therefore run past the changing word: "1 кадр записан" alone would
            // also be found in "1 кадр записаны", but with " в папку" after it the wrong ending no
            // longer matches.
            EXPECT_NE(text.find(line.forms[i]), std::string::npos)
                << line.what << " " << counts[i] << ": " << text;
        }
    }
    // Zero frames in work is a case of its own: the text then speaks of an empty folder and names
    // no number.
    EXPECT_EQ(nothing_to_send_text(0), "В album\\jpg нет JPG-файлов — отправлять нечего.");
    // The sentence opens with a space, as its row above shows, so for no names even that space
    // must be absent.
    EXPECT_EQ(unsure_frames_sentence({}), "");
    // With 0 frames beside, the split into two numbers is left out, while the 2 errors add a last
    // sentence.
    EXPECT_EQ(finished_text(8, 0, 2, 41),
              "Ретушь готова: 8 кадров записаны в папку оригиналов под исходными именами; "
              "оригиналы сохранены в резерве. Готово за 41 с. Ошибок: 2.");
}

}  // namespace
}  // namespace kev::ops::retouch
