#include "standin/demo/demo_selection.h"

#include <set>

namespace kev::standin::demo {

using nlohmann::json;

namespace {

// Girls and boys in turn. Surnames and first names pair up so that no pair repeats before
// every combination is used: the first name moves on by one more after each round of
// surnames, and a round is one longer than the first names are many, with no common factor.
const std::vector<const char*> kGirlSurnames = {
    "Алексеева", "Волкова", "Дмитриева", "Жукова",   "Иванова",  "Лебедева", "Морозова",
    "Новикова",  "Павлова", "Романова",  "Тихонова", "Фёдорова", "Яковлева"};
const std::vector<const char*> kGirlNames = {"Мария", "Анна",   "Ольга",     "Полина",
                                             "Софья", "Дарья",  "Екатерина", "Алиса",
                                             "Вера",  "Ксения", "Елизавета"};
const std::vector<const char*> kBoySurnames = {
    "Борисов", "Григорьев", "Егоров", "Зайцев", "Козлов", "Кузьмин", "Максимов",
    "Никитин", "Степанов",  "Титов",  "Фролов", "Чернов", "Широков"};
const std::vector<const char*> kBoyNames = {"Иван",   "Пётр",    "Максим",  "Артём",
                                            "Даниил", "Михаил",  "Алексей", "Никита",
                                            "Егор",   "Тимофей", "Лев"};

}  // namespace

std::string stem_of(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::vector<std::string> child_names(std::size_t n) {
    std::vector<std::string> out;
    std::set<std::string> taken;
    for (std::size_t i = 0; i < n; ++i) {
        const bool girl = i % 2 == 0;
        const auto& surnames = girl ? kGirlSurnames : kBoySurnames;
        const auto& names = girl ? kGirlNames : kBoyNames;
        const std::size_t k = i / 2;
        std::string name = std::string(surnames[k % surnames.size()]) + " " +
                           names[(k + k / surnames.size()) % names.size()];
        // Past every combination, a number tells namesakes apart.
        for (int again = 2; taken.count(name) > 0; ++again)
            name = std::string(surnames[k % surnames.size()]) + " " +
                   names[(k + k / surnames.size()) % names.size()] + " " + std::to_string(again);
        taken.insert(name);
        out.push_back(std::move(name));
    }
    return out;
}

json selection_layout(const SelectedOrder& order,
                      const std::vector<std::pair<std::string, std::string>>& frames) {
    const std::string folder = "album/fiolist/" + order.title;
    const auto names = child_names(frames.size());
    json photos = json::array();
    for (std::size_t i = 0; i < frames.size(); ++i)
        photos.push_back({{"src", "album/jpg/" + stem_of(frames[i].second) + ".*"},
                          {"dst", folder + "/" + names[i] + ".jpg"}});
    const json mount = {{"name_album", order.title}, {"paper", "глянец"},
                        {"pages", DEMO_ALBUM_PAGES}, {"user_id", order.user_id},
                        {"id_album", order.id},      {"is_sotr", 0},
                        {"children", names}};
    return {{"mkdir", json::array({folder})},
            {"mount", {{folder + "/mount.json", mount.dump(2)}}},
            {"photos", photos}};
}

}  // namespace kev::standin::demo
