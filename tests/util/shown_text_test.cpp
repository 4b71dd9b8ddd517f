// What reaches the studio's screen: system and transfer errors in Russian, control characters
// made visible.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/file_io.h"
#include "util/shown_text.h"
#include "util/text.h"

namespace {

using kev::text::escape_for_display;
using kev::text::russian_error_words;
using kev::text::shown_text;

// Tables of inputs and exact expected texts drive count_form, russian_error_words and the escaping
// functions, and each failure prints its case. Error texts are tested twice, as fixed strings and
// as messages the system and the JSON library produce while the test runs. Escaping is also
// applied to its own result, which must not change. The helper here encodes one code point from
// 0x80 to 0xFFFF for the bidirectional test, so that the controls need not stand in the source.
std::string utf8(char32_t c) {
    std::string out;
    // Two bytes are enough below 0x800: 0x061C becomes D8 9C. Above that three are needed: 0x202A
    // becomes E2 80 AA.
    if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (c & 0x3F));
    return out;
}

struct Case {
    std::string in;
    std::string out;
};

// The last digit chooses the form, except that 11 to 14 take the third one: 21 goes with 1 and 22
// with 2, but 111 and 112 go with 5.
TEST(CountForm, FollowsTheRussianRuleForEveryCount) {
    const std::vector<std::pair<std::uint64_t, const char*>> cases = {
        {0, "макетов"},  {1, "макет"},    {2, "макета"},    {4, "макета"},    {5, "макетов"},
        {11, "макетов"}, {12, "макетов"}, {14, "макетов"},  {21, "макет"},    {22, "макета"},
        {25, "макетов"}, {101, "макет"},  {111, "макетов"}, {112, "макетов"}, {1001, "макет"},
    };
    for (const auto& [n, word] : cases)
        EXPECT_STREQ(kev::text::count_form(n, "макет", "макета", "макетов"), word) << n;
}

TEST(ShownText, SystemAndTransferErrorsReadInRussian) {
    // Known English phrases are replaced and the text around them stays. After a known transfer
    // error, a known cause follows a colon, while words without a translation are kept in
    // brackets. JSON errors keep their identifier and, where given, line and column; the library's
    // wording goes. An "(os error" without a number or a closing bracket is left as it was.
    const std::vector<Case> cases = {
        {"Не удалось прочитать файл: No such file or directory (os error 2)",
         "Не удалось прочитать файл: файл или папка не существует (код ошибки 2)"},
        {"запись: No space left on device (os error 28)",
         "запись: на диске нет места (код ошибки 28)"},
        {"No space left on device", "на диске нет места"},
        {"Permission denied (os error 13); Directory not empty",
         "нет доступа (код ошибки 13); папка не пуста"},
        // a number without Russian words keeps only the number
        {"Exec format error (os error 8)", "системная ошибка (код ошибки 8)"},
        // already Russian (a localised system): the words are kept
        {"Нет такого файла (os error 2)", "Нет такого файла (код ошибки 2)"},
        {"(os error x) (os error 12", "(os error x) (os error 12"},
        {"copyfiles: [json.exception.parse_error.101] parse error at line 1, column 2: syntax "
         "error while parsing value - invalid literal; last read: 'x'",
         "copyfiles: данные не читаются как JSON (parse_error.101, строка 1, столбец 2)"},
        {"[json.exception.type_error.302] type must be string, but is number",
         "в данных JSON значение не того типа (type_error.302)"},
        {"нет связи с сервером: error decoding response body: operation timed out",
         "нет связи с сервером: ответ сервера не получен целиком: истекло время ожидания"},
        {"Связь оборвалась (нет связи с сервером: error decoding response body: Failure when "
         "receiving data from the peer) — повторяю",
         "Связь оборвалась (нет связи с сервером: ответ сервера не получен целиком (Failure when "
         "receiving data from the peer)) — повторяю"},
        {"нет связи с сервером: error sending request for url (http://127.0.0.1:9/api/x): tcp "
         "connect error: connection refused",
         "нет связи с сервером: запрос не отправлен (http://127.0.0.1:9/api/x): сервер отклонил "
         "соединение"},
        {"error sending request for url (https://a/b): dns error: failed to lookup address "
         "information: имя a не найдено",
         "запрос не отправлен (https://a/b): адрес сервера не найден (имя a не найдено)"},
        {"error sending request for url (ftp://a/b): builder error: адрес не начинается с "
         "http:// или https://",
         "запрос не отправлен (ftp://a/b): ошибка в запросе (адрес не начинается с http:// или "
         "https://)"},
        {"нет связи с сервером: error awaiting response for url (http://127.0.0.1:9/api/albums?"
         "page=1): operation timed out",
         "нет связи с сервером: сервер не ответил на отправленный запрос (http://127.0.0.1:9/api/"
         "albums?page=1): истекло время ожидания"},
        {"filesystem error: cannot create directories: Read-only file system [/x/y]",
         "не удалось создать папки: диск доступен только для чтения [/x/y]"},
        {"Загрузка завершена: отправлено 3 фото.", "Загрузка завершена: отправлено 3 фото."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(russian_error_words(c.in), c.out) << c.in;
}

// The texts the program builds from the library's own errors come out Russian at the edge.
TEST(ShownText, TheProgramsOwnErrorTextsComeOutRussian) {
    // The error comes from a real failed read, so the wording is the system's and not a copy kept
    // in the test.
    const auto missing = kev::fileio::read_file("/nonexistent/kev/file");
    ASSERT_FALSE(missing);
    EXPECT_EQ(shown_text(missing.error().top()), "файл или папка не существует (код ошибки 2)");

    std::string parse_error;
    try {
        const auto parsed = nlohmann::json::parse("{oops");
        // Reached only if the broken text parses; parse_error then stays empty and the checks
        // below fail as well.
        ADD_FAILURE() << parsed.dump();
    } catch (const std::exception& e) {
        parse_error = e.what();
    }
    EXPECT_EQ(shown_text(parse_error).find("json.exception"), std::string::npos) << parse_error;
    // Only the beginning is compared, because the position that follows is the library's to
    // choose.
    EXPECT_TRUE(
        shown_text(parse_error).starts_with("данные не читаются как JSON (parse_error.101"));

    std::error_code ec;
    // No directory can be made under /proc, so this fails for any user. Which error comes back is
    // left open, and the test asks only that no Latin capital remains, as an untranslated system
    // message begins with one.
    std::filesystem::create_directories("/proc/kev/x", ec);
    ASSERT_TRUE(ec);
    const std::string shown = shown_text(ec.message());
    EXPECT_EQ(shown.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << shown;
}

TEST(ShownText, ControlCharactersBecomeVisibleButLinesStay) {
    const std::vector<Case> cases = {
        {"\x1b[2Jочищено", "\\x1b[2Jочищено"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {"две\nстроки\r\nи\tтаб", "две\nстроки\r\nи\tтаб"},
        {"возврат\rкаретки", "возврат\\rкаретки"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b"
         "31m",
         "c1 \\u009b31m"},
        {"lone \x9b"
         "31m",
         "lone \\x9b31m"},
        {"not utf-8 \xc0\xaf", "not utf-8 \\xc0\\xaf"},
        {"кириллица и € и 😀", "кириллица и € и 😀"},
        {"\\x1b уже", "\\x1b уже"},
        // the neighbours of the bidirectional controls are plain text
        {"\u200d\u2028\u2065\u206a\u202f\u061b\u061d",
         "\u200d\u2028\u2065\u206a\u202f\u061b\u061d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_for_display(c.in), c.out) << c.in;
        // A text may pass through the step more than once on its way to the screen without harm:
        // the backslash itself is not escaped, so "\x1b" written out stays the same.
        EXPECT_EQ(escape_for_display(escape_for_display(c.in)), c.out) << c.in;
    }
}

// A service text with a bidirectional control would reorder the program's own words around
// it on the screen; both escaping steps show every such control as its code.
TEST(ShownText, BidirectionalControlsBecomeVisible) {
    // U+061C is the one control here that takes two bytes in UTF-8, the rest take three, so both
    // lengths have to be recognised.
    const char32_t controls[] = {0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066,
                                 0x2067, 0x2068, 0x2069, 0x200E, 0x200F, 0x061C};
    for (const char32_t c : controls) {
        const std::string ch = utf8(c);
        const std::string code = fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        const std::string in = "Тариф «" + ch + "Стандарт» — доступ открыт";
        const std::string out = "Тариф «" + code + "Стандарт» — доступ открыт";
        EXPECT_EQ(escape_for_display(in), out) << code;
        EXPECT_EQ(escape_for_display(escape_for_display(in)), out) << code;
        EXPECT_EQ(kev::text::escape_controls(in), out) << code;
        EXPECT_TRUE(kev::text::is_bidi_control(static_cast<std::int32_t>(c))) << code;
    }
    // escape_controls differs from escape_for_display in two ways seen here: a line feed is
    // written out as \n, and a byte that is not UTF-8 is passed on unchanged.
    EXPECT_EQ(kev::text::escape_controls("c1 \xc2\x9b, \x1b, \n, \xff"),
              "c1 \\u009b, \\x1b, \\n, \xff");
}

}  // namespace
