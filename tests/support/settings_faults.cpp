/*
 * Builds a table of wrong settings files, each paired with the exact refusal expected for it, and
 * writes any of them to disk. settings_faults composes the JSON and the messages from the same
 * three addresses and file path, so a row's text and its refusal have to be changed together. A
 * row then goes to write_settings, which makes either a file with the row's mode or a link to
 * nowhere. good_settings gives the contrasting text that is to be accepted, written through the
 * other write_settings.
 */
#include "support/settings_faults.h"

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>
#include <utility>

namespace kev::testing {

// S, P and R are the site, primary and reserve addresses. S has to end in "/api" after a port, and
// P needs a colon before its port, because the rows cut them at those places. The addresses go
// into the JSON unescaped, so a quote or a backslash in one would break the rows.
std::vector<SettingsFault> settings_faults(const std::filesystem::path& file, const std::string& S,
                                           const std::string& P, const std::string& R) {
    // The messages quote the path exactly as spelled here, so a reader that names the file by
    // another spelling of it would not match.
    const std::string path = file.string();
    // Starts every refusal but those of the two rows about file modes, which have a wording of
    // their own.
    const std::string unreadable = "не читается файл настроек " + path + ": ";
    // The members without their braces, so that a row can add a member, leave the object open or
    // put something else around them.
    const std::string ours =
        R"("site_base":")" + S + R"(","primary_base":")" + P + R"(","reserve_base":")" + R + R"(")";
    // The three addresses but the one the case writes itself.
    const auto ours_but = [&](const std::string& key, const std::string& member) {
        // The key a row writes itself is left out because a key given twice is a fault of its own
        // and would hide the one meant. Each address kept is followed by a comma and member comes
        // last, so the object closes properly: for "site_base" the result is primary_base,
        // reserve_base, then member.
        std::string text = "{";
        // The first pair, spelled out, fixes the element type as const char* with std::string; the
        // two braced ones convert to it. Comparing k with key is by content, since key is a
        // std::string.
        for (const auto& [k, v] :
             {std::pair{"site_base", S}, {"primary_base", P}, {"reserve_base", R}}) {
            if (k != key)
                text += "\"" + std::string(k) + "\":\"" + v + "\",";
        }
        return text + member + "}";
    };
    const std::string bom = "\xEF\xBB\xBF";
    // ASCII text as UTF-16 behind the given mark.
    const auto utf16 = [](const std::string& mark, const std::string& ascii, bool big_endian) {
        std::string out = mark;
        for (char c : ascii) {
            // An ASCII character is one UTF-16 unit whose high byte is zero, so '{' becomes 7B 00,
            // or 00 7B in big-endian order. The zero is built as string(1, '\0') because a "\0"
            // literal would convert to an empty string.
            out += big_endian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
        }
        return out;
    };
    const std::string utf16_text =
        "файл сохранён в кодировке UTF-16 («Юникод» в Блокноте) — сохраните его в кодировке "
        "UTF-8";
    // The digits between the last colon and "/api". For an address ending in ":8080/api" the size
    // less the colon's index is 9, and taking off 5 for the colon and "/api" leaves the 4 digits.
    const std::string port = S.substr(S.rfind(':') + 1, S.size() - S.rfind(':') - 5);
    // Ends the refusals about the form of the three base addresses; retouch_base and update_base
    // ask for other forms and spell out their own endings.
    const std::string api_form = " — нужен полный адрес вида https://сервер/api";
    const std::string key = GOOD_SUBSCRIBER_KEY;
    const std::string host = S.substr(0, S.size() - 4);  // the site's address without "/api"
    const std::string key_form = " — нужны ровно 43 латинские буквы и цифры, как их дал сервис";
    // The addresses are right here, so only the key can be at fault. The rows change the
    // 43-character key one way at a time: 20 + a blank + 22 and 30 + "-" + 12 both keep the length
    // at 43, so the refusal must name the sign and not the length, while the first 42 characters
    // alone test the length.
    const auto with_key = [&](const std::string& k) {
        return "{" + ours + R"(,"hub_subscriber_key":")" + k + R"("})";
    };
    // Positions in the messages count from 1, and in characters, not bytes. With n = ours.size(),
    // "{" is 1, ours ends at n + 1 and the comma is n + 2, so the brace in ",}" is n + 3. In the
    // hub_url row the six Cyrillic letters take n + 14 to n + 19 and the bad byte is n + 20,
    // though the letters fill twelve bytes. Using ours.size() this way needs ASCII addresses. A
    // row without a mode gets 0600, so the key rows are not refused for their mode; the last two
    // hold a good key and differ only in mode.
    return {
        // A byte-order mark is no error: what follows it is read, and judged.
        {bom + "{" + ours + R"(,"site_base":")" + S + R"("})",
         unreadable + "ключ site_base: указан дважды — оставьте одно значение"},
        {"{" + ours + R"(,"future":{"a":1,"a":2}})",
         unreadable + "ключ future: ключ a внутри указан дважды — оставьте одно значение"},
        {R"({"site_base":"","primary_base":")" + P + R"("})",
         unreadable + "ключ site_base: адрес пуст" + api_form},
        {R"({"site_base":" \t ","primary_base":")" + P + R"("})",
         unreadable + "ключ site_base: адрес пуст" + api_form},
        {R"({"site_base":"127.0.0.1:)" + port + R"(/api"})",
         unreadable + "ключ site_base: адрес «127.0.0.1:" + port + "/api» записан с ошибкой" +
             api_form},
        {ours_but("primary_base", R"("primary_base":"http://127.0.0.1:)" + port + R"( /api")"),
         unreadable + "ключ primary_base: адрес «http://127.0.0.1:" + port +
             " /api» записан с ошибкой (внутри пробел)" + api_form},
        {ours_but("reserve_base", R"("reserve_base":"ftp://files.studio.lan/api")"),
         unreadable + "ключ reserve_base: адрес «ftp://files.studio.lan/api» записан с ошибкой" +
             api_form},
        {"{" + ours + R"(,"retouch_base":"localhost:8766"})",
         unreadable +
             "ключ retouch_base: адрес «localhost:8766» записан с ошибкой — нужен полный адрес "
             "вида http://сервер:порт"},
        {"{" + ours + R"(,"update_base":""})",
         unreadable + "ключ update_base: адрес пуст — нужен полный адрес вида https://сервер/путь"},
        {"{" + ours + R"(,"ca_file":5})", unreadable + "ключ ca_file: ожидалась строка"},
        {R"({"site_base":")" + S + "\"\n  \"primary_base\":\"" + P + R"("})",
         unreadable +
             "ошибка в записи JSON (строка 2, позиция 16) в ключе site_base или сразу после него: "
             "не хватает запятой между ключами или закрывающей «}»"},
        {"{" + ours + ",}",
         unreadable + "ошибка в записи JSON (строка 1, позиция " + std::to_string(ours.size() + 3) +
             ") в ключе reserve_base или сразу после него: лишняя запятая перед «}»"},
        {"{'site_base':'" + S + "'}",
         unreadable + "ошибка в записи JSON (строка 1, позиция 2): строки и ключи берут в двойные "
                      "кавычки, а не в одинарные"},
        {"{" + ours + R"(,"ca_file":"C:\certs\ca.pem"})",
         unreadable + "ошибка в записи JSON (строка 1, позиция " +
             std::to_string(ours.size() + 17) +
             ") в ключе ca_file или сразу после него: неверный знак после «\\»: обратную косую "
             "черту внутри строки пишут дважды («\\\\») или заменяют на «/»"},
        {"{" + ours + ",\"hub_url\":\"сервер\xff\"}",
         unreadable + "ошибка в записи JSON (строка 1, позиция " +
             std::to_string(ours.size() + 20) +
             ") в ключе hub_url или сразу после него: знак не в кодировке UTF-8 — сохраните файл "
             "в кодировке UTF-8"},
        {"{" + ours, unreadable + "ошибка в записи JSON (строка 1, позиция " +
                         std::to_string(ours.size() + 2) +
                         ") в ключе reserve_base или сразу после него: текст обрывается: не "
                         "закрыта кавычка или скобка"},
        {bom + "\n", unreadable + "файл пуст"},
        // Notepad's "Unicode", with its byte-order mark or without, either byte order.
        {utf16("\xFF\xFE", "{" + ours + "}", false), unreadable + utf16_text},
        {utf16("", "{" + ours + "}", false), unreadable + utf16_text},
        {utf16("\xFE\xFF", "{" + ours + "}", true), unreadable + utf16_text},
        {"{\n  // the studio's own server\n  " + ours + "\n}",
         unreadable + "ошибка в записи JSON (строка 2, позиция 3): комментарии в JSON не "
                      "допускаются — уберите «//» и текст за ним до конца строки"},
        {"{" + ours + ", /* later */ \"ca_file\":\"/x.pem\"}",
         unreadable + "ошибка в записи JSON (строка 1, позиция " + std::to_string(ours.size() + 4) +
             ") в ключе reserve_base или сразу после него: комментарии в JSON не допускаются — "
             "уберите «/* … */» вместе с текстом внутри"},
        // What an editor's or a mail program's autocorrection puts in.
        {"{\u201Csite_base\u201D:\u201C" + S + "\u201D}",
         unreadable + "ошибка в записи JSON (строка 1, позиция 2): кавычка \u201C — типографская "
                      "(её ставит автозамена редактора или почты): строки и ключи берут в прямые "
                      "двойные кавычки \""},
        {"{\"site_base\":\u00AB" + S + "\u00BB}",
         unreadable + "ошибка в записи JSON (строка 1, позиция 14) в ключе site_base или сразу "
                      "после него: кавычка \u00AB — типографская (её ставит автозамена редактора "
                      "или почты): строки и ключи берут в прямые двойные кавычки \""},
        {"{\n\u00A0" + ours + "\n}",
         unreadable + "ошибка в записи JSON (строка 2, позиция 1): неразрывный пробел (на экране "
                      "его не видно) — сотрите его или наберите на его месте обычный пробел"},
        {"{\n\u200B" + ours + "\n}",
         unreadable + "ошибка в записи JSON (строка 2, позиция 1): невидимый знак (U+200B, "
                      "пробел нулевой ширины) — сотрите его: на экране его нет, но он стоит в "
                      "этом месте"},
        {"{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Calibri;}}\\f0 \\{" + ours + "\\}\\par\n}",
         unreadable + "файл сохранён в формате RTF (WordPad, TextEdit) — сохраните его как "
                      "простой текст («Только текст», .txt) в кодировке UTF-8"},
        {"",
         unreadable + "это ссылка на " + path +
             ".moved, а такого файла нет — исправьте "
             "ссылку или положите на её место сам файл настроек",
         0600, path + ".moved"},
        // A base address is the service's "/api", not its host.
        {ours_but("site_base", R"("site_base":")" + host + R"(")"),
         unreadable + "ключ site_base: в адресе «" + host + "» нет пути /api" + api_form},
        {ours_but("site_base", R"("site_base":")" + host + R"(/")"),
         unreadable + "ключ site_base: в адресе «" + host + "/» нет пути /api" + api_form},
        {ours_but("primary_base", R"("primary_base":")" + host + R"(\\")"),
         unreadable + "ключ primary_base: адрес «" + host +
             "\\» записан с ошибкой (в нём «\\» вместо «/»)" + api_form},
        {ours_but("reserve_base", R"("reserve_base":")" + host + R"(/v1/")"),
         unreadable + "ключ reserve_base: адрес «" + host +
             "/v1/» ведёт на путь «/v1», а не на /api" + api_form},
        // An invisible sign pasted into an address is named with its place: on the screen the
        // address reads as one without it.
        {ours_but("site_base", R"("site_base":")" + S + "\u200B\""),
         unreadable + "ключ site_base: в конце адреса «" + S +
             "\u200B» невидимый знак (U+200B, пробел нулевой ширины) — сотрите его: на экране "
             "его нет, но он стоит в этом месте"},
        {ours_but("primary_base", R"("primary_base":")" + P.substr(0, P.rfind(':')) + "\u2060" +
                                      P.substr(P.rfind(':')) + "\""),
         unreadable + "ключ primary_base: в адресе «" + P.substr(0, P.rfind(':')) + "\u2060" +
             P.substr(P.rfind(':')) + "» после «" + P.substr(0, P.rfind(':')) +
             "» невидимый знак (U+2060) — сотрите его: на экране его нет, но он стоит в этом "
             "месте"},
        {ours_but("reserve_base", "\"reserve_base\":\"\uFEFF" + R + "\""),
         unreadable + "ключ reserve_base: в начале адреса «\uFEFF" + R +
             "» невидимый знак (U+FEFF) — сотрите его: на экране его нет, но он стоит в этом "
             "месте"},
        {ours_but("site_base", R"("site_base":")" + host + "/a\u00A0pi\""),
         unreadable + "ключ site_base: адрес «" + host +
             "/a\u00A0pi» записан с ошибкой (внутри пробел)" + api_form},
        // The subscriber key: refused by its form before a job is posted, not by the hub.
        {with_key(key.substr(0, 20) + " " + key.substr(20, 22)),
         unreadable + "ключ hub_subscriber_key: ключ подписи записан с ошибкой (внутри пробел)" +
             key_form},
        {with_key(key.substr(0, 42)),
         unreadable + "ключ hub_subscriber_key: ключ подписи записан с ошибкой (в нём 42 знака)" +
             key_form},
        {with_key(key.substr(0, 30) + "\u200B" + key.substr(30)),
         unreadable +
             "ключ hub_subscriber_key: ключ подписи записан с ошибкой (внутри невидимый знак)" +
             key_form},
        {with_key(key.substr(0, 30) + "-" + key.substr(31)),
         unreadable + "ключ hub_subscriber_key: ключ подписи записан с ошибкой (внутри знак «-»)" +
             key_form},
        {"[\"" + S + "\"]",
         unreadable + "в файле должен быть объект { … } с ключами настроек, а не список [ … ]"},
        // The subscriber key signs tokens for any job: a file others may read is refused.
        {"{" + ours + R"(,"hub_subscriber_key":")" + key + R"("})",
         "ключ подписи hub_subscriber_key в файле настроек " + path +
             " виден другим пользователям компьютера (права 0644): с ним подписываются на "
             "события любой задачи — дайте файлу права 0600 (chmod 600 " +
             path + ")",
         0644},
        {"{" + ours + R"(,"hub_subscriber_key":")" + key + R"("})",
         "ключ подписи hub_subscriber_key в файле настроек " + path +
             " виден другим пользователям компьютера (права 0640): с ним подписываются на "
             "события любой задачи — дайте файлу права 0600 (chmod 600 " +
             path + ")",
         0640},
    };
}

// The doubled backslashes put the JSON escapes \n, \t and \r into the file, not the control
// characters themselves, which JSON forbids inside a string. The site also carries a slash after
// its path. Since the text holds a subscriber key, it has to be written with a mode such as 0600:
// the table expects a refusal for 0640 and 0644.
std::string good_settings(const std::string& S, const std::string& P, const std::string& R) {
    return "{\"site_base\":\" " + S + "/\\n\",\"primary_base\":\"" + P +
           "\\t\",\"reserve_base\":\"\u00A0" + R + "\",\"hub_subscriber_key\":\"" +
           GOOD_SUBSCRIBER_KEY + "\\r\\n\u00A0 \"}";
}

void write_settings(const std::filesystem::path& file, const SettingsFault& fault) {
    // Creating a link fails where something already exists, so the previous case's file goes
    // first; removing a missing file is no error, and removing a link leaves its target alone.
    std::filesystem::remove(file);
    if (fault.link_to.empty()) {
        write_settings(file, fault.text, fault.mode);
        return;
    }
    // text and mode play no part for a link. The target is stored as given and need not exist.
    std::filesystem::create_symlink(fault.link_to, file);
}

void write_settings(const std::filesystem::path& file, const std::string& text, ::mode_t mode) {
    std::filesystem::remove(file);  // a link a case left is not written through
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    // The stream creates the file under the process's umask, so the exact mode is set afterwards,
    // once the temporary stream has closed. A failure throws, because a row about modes would
    // otherwise run with a mode it does not name.
    if (::chmod(file.c_str(), mode) != 0)
        throw std::runtime_error("chmod " + file.string());
}

}  // namespace kev::testing
