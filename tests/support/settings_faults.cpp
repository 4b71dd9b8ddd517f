#include "support/settings_faults.h"

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>
#include <utility>

namespace kev::testing {

std::vector<SettingsFault> settings_faults(const std::filesystem::path& file, const std::string& S,
                                           const std::string& P, const std::string& R) {
    const std::string path = file.string();
    const std::string unreadable = "не читается файл настроек " + path + ": ";
    const std::string ours =
        R"("site_base":")" + S + R"(","primary_base":")" + P + R"(","reserve_base":")" + R + R"(")";
    // The three addresses but the one the case writes itself.
    const auto ours_but = [&](const std::string& key, const std::string& member) {
        std::string text = "{";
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
            out += big_endian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
        }
        return out;
    };
    const std::string utf16_text =
        "файл сохранён в кодировке UTF-16 («Юникод» в Блокноте) — сохраните его в кодировке "
        "UTF-8";
    const std::string port = S.substr(S.rfind(':') + 1, S.size() - S.rfind(':') - 5);
    const std::string api_form = " — нужен полный адрес вида https://сервер/api";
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
        {"[\"" + S + "\"]",
         unreadable + "в файле должен быть объект { … } с ключами настроек, а не список [ … ]"},
        // The subscriber key signs tokens for any job: a file others may read is refused.
        {"{" + ours + R"(,"hub_subscriber_key":"k-1"})",
         "ключ подписи hub_subscriber_key в файле настроек " + path +
             " виден другим пользователям компьютера (права 0644): с ним подписываются на "
             "события любой задачи — дайте файлу права 0600 (chmod 600 " +
             path + ")",
         0644},
        {"{" + ours + R"(,"hub_subscriber_key":"k-1"})",
         "ключ подписи hub_subscriber_key в файле настроек " + path +
             " виден другим пользователям компьютера (права 0640): с ним подписываются на "
             "события любой задачи — дайте файлу права 0600 (chmod 600 " +
             path + ")",
         0640},
    };
}

void write_settings(const std::filesystem::path& file, const std::string& text, ::mode_t mode) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    if (::chmod(file.c_str(), mode) != 0)
        throw std::runtime_error("chmod " + file.string());
}

}  // namespace kev::testing
