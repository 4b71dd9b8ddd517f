// The getcat reply of a made-up catalog: cities × 20 schools × 30 teachers × 3 photos, about
// 410 KB a city (50 cities make the 20.7 MB reply the catalog benches measure).
#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace kev::bench {

// Builds the reply as one JSON string with four nested loops that append to the same buffer. Each
// outer level opens an object and its array, lets the inner loop fill it, then closes both with
// "]}". Nothing is random, so the same city count gives the same bytes.
inline constexpr int SCHOOLS = 20, TEACHERS = 30, PHOTOS = 3;

inline std::string catalog_reply_text(int cities) {
    std::string out = R"({"cities":[)";
    // Declared outside the loops, so photo ids run on from city to city: each city takes 1800, and
    // the second starts at 1801.
    std::uint64_t photo = 1;
    for (int c = 0; c < cities; ++c) {
        const std::uint64_t id_city = 1000 + c;
        out += fmt::format(R"({}{{"id_city":{},"title":"Город {}","orgs":[)", c ? "," : "", id_city,
                           c);
        for (int s = 0; s < SCHOOLS; ++s) {
            out += fmt::format(R"({}{{"id_org":{},"title":"Школа №{}","teachers":[)", s ? "," : "",
                               id_city * 100 + s, s);
            // Ids nest by factors of 100: city 1001, school 2, teacher 3 give 100102 and 10010203.
            // They stay distinct while schools and teachers number at most 100.
            for (int t = 0; t < TEACHERS; ++t) {
                out += fmt::format(R"({}{{"id_sotr":{},"fio":"Учитель {} Имя Отчество","photos":[)",
                                   t ? "," : "", (id_city * 100 + s) * 100 + t, t);
                for (int p = 0; p < PHOTOS; ++p, ++photo) {
                    out += fmt::format(
                        R"({}{{"id_photo":{},"md5":"{:032x}","ihash":"{}","w":800,"h":1000,)"
                        R"("preview_url":"/cat/{}/{}.webp","orig":false}})",
                        p ? "," : "", photo, photo, std::string(64, 'a'), id_city, photo);
                }
                out += "]}";
            }
            out += "]}";
        }
        out += "]}";
    }
    out += "]}";
    return out;
}

}  // namespace kev::bench
