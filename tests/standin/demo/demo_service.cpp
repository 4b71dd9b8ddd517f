#include "standin/demo/demo_service.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin/demo/demo_catalog_refill.h"
#include "standin/demo/demo_state.h"
#include "support/files.h"
#include "util/base64.h"

namespace kev::standin::demo {

namespace fs = std::filesystem;
using kev::testing::read_bytes;
using nlohmann::json;

namespace {

struct DemoOrder {
    std::uint64_t id;
    const char* title;
    const char* org_name;
    const char* org_address;
    const char* album_title;
    const char* status;
    std::uint64_t id_status;
    const char* tariff;
    int pay_need;
    int uch_cat;
};

// One page of the studio's orders: some in work, some finished.
const std::vector<DemoOrder> kOrders = {
    {4101, "11А выпуск 2027", "Гимназия № 5", "г. Тверь, ул. Советская, 12", "Классика 30×30",
     "В работе", 1, "Стандарт", 0, 1},
    {4102, "4Б выпуск 2027", "Школа № 17", "г. Тверь, пр. Победы, 3", "Мягкая обложка", "В работе",
     1, "Эконом", 0, 0},
    {4103, "9В выпуск 2027", "Лицей № 2", "г. Тверь, ул. Горького, 40", "Планшет", "Съёмка", 1,
     "Стандарт", 5400, 1},
    {4099, "11Б выпуск 2026", "Гимназия № 5", "г. Тверь, ул. Советская, 12", "Классика 30×30",
     "В работе", 3, "Премиум", 0, 1},
    {4012, "4А выпуск 2026", "Школа № 17", "г. Тверь, пр. Победы, 3", "Мягкая обложка", "Архив", 7,
     "Эконом", 0, 0},
    {3990, "11В выпуск 2025", "Лицей № 2", "г. Тверь, ул. Горького, 40", "Классика 30×30", "Архив",
     7, "Стандарт", 0, 1},
};

// The studio's user id on the service.
constexpr std::uint64_t DEMO_USER_ID = 77;

const DemoOrder* find_order(std::uint64_t id) {
    for (const auto& o : kOrders)
        if (o.id == id)
            return &o;
    return nullptr;
}

json album_json(const DemoOrder& o) {
    return json{{"id", o.id},
                {"title", o.title},
                {"org_name", o.org_name},
                {"org_address", o.org_address},
                {"album_title", o.album_title},
                {"status", o.status},
                {"id_status", o.id_status},
                {"city_id", 69},
                {"org_id", o.id / 10},
                {"start_date", "2026-09-01"}};
}

json tariff_json(const DemoOrder& o) {
    return json{{"title", o.tariff},
                {"price", 1500},
                {"uch_make", o.uch_cat},
                {"aicrop", 1},
                {"ailr", 1},
                {"retouch_access", 1},
                {"uch_cat", o.uch_cat},
                {"active", 1},
                {"isdemo", 0},
                {"ua_pay_sum", o.pay_need > 0 ? "12500.00" : "9800.00"},
                {"pay_sum", o.pay_need > 0 ? 7100 : 9800},
                {"pay_need", o.pay_need},
                {"isfree", 0},
                {"quota", json{{"teachers", {{"limit", 40}, {"used", 6}}},
                               {"cat_photos", {{"limit", 400}, {"used", 52}}}}}};
}

// "/api/4101/getrights" → 4101 and "getrights"
bool split_order_path(const std::string& path, std::uint64_t& id, std::string& action) {
    const std::string prefix = "/api/";
    if (path.rfind(prefix, 0) != 0)
        return false;
    const auto rest = path.substr(prefix.size());
    const auto slash = rest.find('/');
    if (slash == std::string::npos || slash == 0)
        return false;
    const auto digits = rest.substr(0, slash);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    id = std::stoull(digits);
    action = rest.substr(slash + 1);
    return true;
}

std::string stem_of(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Children's names for the selection layout, one per uploaded photo.
const std::vector<std::string> kChildren = {
    "Алексеева Мария", "Борисов Иван",  "Волкова Анна", "Григорьев Пётр", "Дмитриева Ольга",
    "Егоров Максим",   "Жукова Полина", "Зайцев Артём", "Иванова Софья",  "Козлов Даниил"};

// The JPEG without its application segments (EXIF and the like, which may carry thumbnails
// of their own), so that the whole picture is one run from its start to its end marker, as
// the preview inside a camera's RAW file is. Empty when the bytes are not a baseline JPEG.
std::string jpeg_without_app_segments(const std::string& jpeg) {
    if (jpeg.size() < 4 || static_cast<unsigned char>(jpeg[0]) != 0xFF ||
        static_cast<unsigned char>(jpeg[1]) != 0xD8)
        return {};
    std::string out = jpeg.substr(0, 2);
    std::size_t i = 2;
    while (i + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[i]) == 0xFF) {
        const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
        if (marker == 0xDA)  // start of scan: the rest is the picture itself
            return out + jpeg.substr(i);
        const std::size_t length = (static_cast<unsigned char>(jpeg[i + 2]) << 8) |
                                   static_cast<unsigned char>(jpeg[i + 3]);
        if (length < 2 || i + 2 + length > jpeg.size())
            return {};
        if (marker < 0xE1 || marker > 0xEF)
            out += jpeg.substr(i, 2 + length);
        i += 2 + length;
    }
    return {};
}

// A stand-in for a camera's RAW file: a container header, sensor-like filler and the full-size
// JPEG preview that photo preparation takes from real RAW files.
std::string raw_file_with_preview(const std::string& jpeg) {
    const std::string preview = jpeg_without_app_segments(jpeg);
    if (preview.empty())
        return {};
    std::string raw(
        "\0\0\0\x18"
        "ftypcrx \0\0\0\x01"
        "crx isom",
        24);
    raw.append(4096, '\x11');
    raw += preview;
    raw.append(65536, '\x22');
    return raw;
}

// A single file or folder name that stays where it is put.
bool safe_name(const std::string& name) {
    return !name.empty() && name != "." && name.find('/') == std::string::npos &&
           name.find("..") == std::string::npos;
}

// The demo shoot's frame names, IMG_0001 on, one per photograph.
std::string frame_name(std::size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04zu", index + 1);
    return name;
}

// (frame, copy name) of the teachers' frames: the last two of the demo shoot.
std::vector<std::pair<std::string, std::string>> teacher_frames() {
    const std::size_t n = demo_photographs().size();
    std::vector<std::pair<std::string, std::string>> out;
    if (n >= 2) {
        out.emplace_back(frame_name(n - 2), "Учитель Смирнова Е.В");
        out.emplace_back(frame_name(n - 1), "Учитель Орлов П.С");
    }
    return out;
}

}  // namespace

// Real photographs from Debian's wallpaper packages stand in for a shoot.
std::vector<fs::path> demo_photographs() {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const char* dir :
         {"/usr/share/backgrounds/mate/nature", "/usr/share/backgrounds/mate/desktop"}) {
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const auto ext = it->path().extension().string();
            if (ext == ".jpg" || ext == ".jpeg")
                found.push_back(it->path());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string demo_album_layout_name() {
    const DemoOrder& o = *find_order(DEMO_ORDER_ID);
    return std::string(o.title) + "_" + std::to_string(DEMO_USER_ID) + "_" + std::to_string(o.id) +
           ".sla";
}

std::vector<std::uint64_t> demo_order_ids() {
    std::vector<std::uint64_t> ids;
    for (const auto& o : kOrders)
        ids.push_back(o.id);
    return ids;
}

struct DemoService::State {
    explicit State(fs::path folder) : dir(folder), store(std::move(folder)) {}

    fs::path dir;
    DemoStateFile store;  // the section "site" keeps the tokens and the uploads
    std::mutex mu;
    std::set<std::string> tokens;
    // album id → uploaded photos (path/to_site/kind/name → stored file)
    std::map<std::uint64_t, std::map<std::string, fs::path>> uploads;
    std::string teacher_photo;  // bytes of the catalog's teacher portrait

    bool authorised(const RecordedRequest& r) {
        const auto auth = r.header("authorization");
        const std::string prefix = "Bearer ";
        if (auth.rfind(prefix, 0) != 0)
            return false;
        std::lock_guard lk(mu);
        return tokens.count(auth.substr(prefix.size())) > 0;
    }

    // The signed-in sessions and the uploaded photos, as the last run left them. A stored
    // name that could leave the album's folder is dropped.
    void load() {
        const json site = store.section("site");
        if (const auto t = site.find("tokens"); t != site.end() && t->is_array())
            for (const auto& token : *t)
                if (token.is_string())
                    tokens.insert(token.get<std::string>());
        const auto u = site.find("uploads");
        if (u == site.end() || !u->is_object())
            return;
        for (const auto& [album, photos] : u->items()) {
            if (album.empty() || album.size() > 19 ||
                !std::all_of(album.begin(), album.end(),
                             [](char c) { return c >= '0' && c <= '9'; }) ||
                !photos.is_object())
                continue;
            const std::uint64_t id = std::stoull(album);
            for (const auto& [key, name] : photos.items()) {
                if (!name.is_string())
                    continue;
                const std::string file = name.get<std::string>();
                if (file.empty() || file.find('/') != std::string::npos || file == "." ||
                    file == "..")
                    continue;
                const fs::path path = dir / "uploads" / album / file;
                std::error_code ec;
                if (fs::is_regular_file(path, ec))
                    uploads[id][key] = path;
            }
        }
    }

    // Called with `mu` held, after every change of the tokens or the uploads.
    void save_locked() {
        json photos = json::object();
        for (const auto& [id, files] : uploads) {
            json album = json::object();
            for (const auto& [key, file] : files)
                album[key] = file.filename().string();
            photos[std::to_string(id)] = album;
        }
        store.save_section("site", json{{"tokens", tokens}, {"uploads", photos}});
    }

    std::vector<std::pair<std::string, std::string>> uploaded_photos(std::uint64_t id) {
        // (shoot, file name) of each uploaded photo, in name order
        std::vector<std::pair<std::string, std::string>> out;
        std::lock_guard lk(mu);
        for (const auto& [key, file] : uploads[id]) {
            const auto first = key.find('/');
            const auto last = key.rfind('/');
            out.emplace_back(key.substr(0, first), key.substr(last + 1));
        }
        return out;
    }
};

DemoService::DemoService(ServiceStandin& services, fs::path state_dir)
    : state_(std::make_shared<State>(std::move(state_dir))) {
    fs::create_directories(state_->dir / "uploads");
    state_->load();
    const auto demo_photos = demo_photographs();
    if (!demo_photos.empty())
        state_->teacher_photo = read_bytes(demo_photos.back());
    auto st = state_;

    const auto unauthorised = Reply::json(R"({"error":"Unauthorized"})", 401);

    // Order paths first: the exact routes below are added later and so win.
    services.site.route_prefix("*", "/api/", [st, unauthorised](const RecordedRequest& r) {
        std::uint64_t id = 0;
        std::string action;
        if (!split_order_path(r.path, id, action))
            return Reply::json(R"({"error":"not found"})", 404);
        if (!st->authorised(r))
            return unauthorised;
        const DemoOrder* order = find_order(id);
        if (!order)
            return Reply::html(404);

        if (action == "getrights")
            return Reply::json(json{{"data", tariff_json(*order)}}.dump());
        if (action == "isuseralbum")
            return Reply::json(R"({"res":true})");
        if (action == "runvin")
            return Reply::json(R"({"res":1})");
        if (action == "getalbumphotos") {
            json keys = json::object();
            std::lock_guard lk(st->mu);
            for (const auto& [key, file] : st->uploads[id])
                keys[key] = 1;
            return Reply::json(keys.dump());
        }
        if (action == "copyfiles") {
            json list = json::array();
            for (const auto& [shoot, name] : st->uploaded_photos(id)) {
                const auto stem = stem_of(name);
                list.push_back({{"src", "capturedphotos\\" + shoot + "\\cr3\\" + stem + ".*"},
                                {"dst", "album\\cr3\\" + stem + ".CR3"}});
                list.push_back({{"src", "capturedphotos/" + shoot + "/jpg/" + stem + ".*"},
                                {"dst", "album/jpg/" + stem + ".jpg"}});
            }
            return Reply::json(list.dump());
        }
        if (action == "copyfilessotr") {
            // The teachers sat for the last frames of the demo shoot, whether or not the
            // studio has uploaded anything yet.
            json list = json::array();
            for (const auto& [frame, teacher] : teacher_frames()) {
                list.push_back({{"src", "capturedphotos\\Demo\\cr3\\" + frame + ".*"},
                                {"dst", "album\\cr3\\" + teacher + ".CR3"}});
                list.push_back({{"src", "capturedphotos/Demo/jpg/" + frame + ".*"},
                                {"dst", "album/jpg/" + teacher + ".jpg"}});
            }
            return Reply::json(list.dump());
        }
        if (action == "copysortfilessotr") {
            // The class teacher's portrait is her frame of this order's shoot (so a refill
            // takes it into the catalog); the other comes from the service's catalog.
            json files = json::array();
            files.push_back({{"src", "album/jpg/Учитель Смирнова Е.В.jpg"},
                             {"dst", "album/sotr_photos/Смирнова Елена Викторовна.jpg"}});
            files.push_back({{"src", "teachers/Орлов Павел Сергеевич.jpg"},
                             {"dst", "album/sotr_photos/Орлов Павел Сергеевич.jpg"},
                             {"src_url", "teachers/Орлов Павел Сергеевич.jpg"}});
            for (json& shot : refill_portraits())
                files.push_back(std::move(shot));
            json makevins = {
                {"album_id", id},
                {"teachers",
                 json::array(
                     {{{"name", "Смирнова Елена Викторовна"}, {"role", "Классный руководитель"}},
                      {{"name", "Орлов Павел Сергеевич"}, {"role", "Учитель физики"}}})}};
            return Reply::json(json{{"files", files}, {"makevins", makevins}}.dump());
        }
        if (action == "copysort") {
            const std::string folder = std::string("album/fiolist/") + order->title;
            json photos = json::array();
            json people = json::array();
            std::size_t i = 0;
            for (const auto& [shoot, name] : st->uploaded_photos(id)) {
                const auto& child = kChildren[i++ % kChildren.size()];
                photos.push_back({{"src", "album/jpg/" + stem_of(name) + ".*"},
                                  {"dst", folder + "/" + child + ".jpg"}});
                people.push_back(child);
            }
            json mount = {{"name_album", order->title}, {"paper", "глянец"}, {"pages", 24},
                          {"user_id", DEMO_USER_ID},    {"id_album", id},    {"is_sotr", 0},
                          {"children", people}};
            json reply = {{"mkdir", json::array({folder})},
                          {"mount", {{folder + "/mount.json", mount.dump(2)}}},
                          {"photos", photos}};
            return Reply::json(reply.dump());
        }
        return Reply::json(R"({"error":"not found"})", 404);
    });

    services.site.route("POST", "/api/login", [st](const RecordedRequest& r) {
        const auto body = json::parse(r.body, nullptr, false);
        if (!body.is_object() || body.value("username", "") != DEMO_LOGIN ||
            body.value("password", "") != DEMO_PASSWORD)
            return Reply::json(R"({"error":"Неверный логин или пароль."})", 401);
        std::random_device rd;
        const auto token = "demo-" + std::to_string(rd()) + std::to_string(rd());
        std::lock_guard lk(st->mu);
        st->tokens.insert(token);
        st->save_locked();
        return Reply::json(json{{"token", token}}.dump());
    });

    services.site.route("POST", "/api/checktoken", [st, unauthorised](const RecordedRequest& r) {
        if (!st->authorised(r))
            return unauthorised;
        return Reply::json(R"({"res":1})");
    });

    services.site.route("GET", "/api/albums", [st, unauthorised](const RecordedRequest& r) {
        if (!st->authorised(r))
            return unauthorised;
        const auto page = r.params.count("page") ? r.params.at("page") : "1";
        json data = json::array();
        if (page == "1")
            for (const auto& o : kOrders)
                data.push_back(album_json(o));
        return Reply::json(json{{"data", data}, {"page", page}}.dump());
    });

    services.site.route("GET", "/api/lr/status", [st, unauthorised](const RecordedRequest& r) {
        if (!st->authorised(r))
            return unauthorised;
        return Reply::json(R"({"quota":{"teachers":{"limit":40,"used":6}}})");
    });

    // The retouch of the studio's orders is allowed, at a price per frame.
    services.site.route(
        "GET", "/api/lr/retouch/check", [st, unauthorised](const RecordedRequest& r) {
            if (!st->authorised(r))
                return unauthorised;
            const auto ids = r.params.count("ids") ? r.params.at("ids") : std::string();
            json albums = json::object();
            for (std::size_t from = 0; from <= ids.size();) {
                const std::size_t comma = std::min(ids.find(',', from), ids.size());
                const std::string id = ids.substr(from, comma - from);
                for (const auto& o : kOrders)
                    if (id == std::to_string(o.id))
                        albums[id] = {{"allowed", 1}, {"price", 15}};
                from = comma + 1;
            }
            return Reply::json(json{{"ok", 1}, {"albums", albums}}.dump());
        });

    services.site.route_prefix("GET", "/cat/", [st](const RecordedRequest& r) {
        if (r.path.size() > 4 && r.path.substr(r.path.size() - 4) == ".jpg" &&
            !st->teacher_photo.empty()) {
            Reply reply = Reply::text(st->teacher_photo, 200, "image/jpeg");
            return reply;
        }
        return Reply::json(R"({"error":"not found"})", 404);
    });

    // Photo chunks: the reserve file server keeps them in the same store as the primary.
    const Handler photo_chunks = [st, unauthorised](const RecordedRequest& r) {
        std::uint64_t id = 0;
        std::string action;
        if (!split_order_path(r.path, id, action) || action != "ptoserver")
            return Reply::json(R"({"error":"not found"})", 404);
        if (!st->authorised(r))
            return unauthorised;
        if (!find_order(id))
            return Reply::html(404);
        const auto chunk = json::parse(r.body, nullptr, false);
        if (!chunk.is_array() || chunk.empty() || chunk.size() > 50)
            return Reply::json(R"({"error":"bad chunk"})", 400);
        const fs::path album_dir = st->dir / "uploads" / std::to_string(id);
        fs::create_directories(album_dir);
        std::size_t stored = 0;
        for (const auto& photo : chunk) {
            if (!photo.is_object() || !photo.contains("name") || !photo.contains("path"))
                continue;
            const std::string name = photo["name"].get<std::string>();
            const std::string shoot = photo["path"].get<std::string>();
            if (!safe_name(name) || !safe_name(shoot))
                continue;
            const bool hide = photo.value("hide", 0) == 1;
            const std::string key =
                shoot + "/to_site/" + (hide ? "photos.hide" : "photos") + "/" + name;
            // Two shoots may hold the same frame name.
            const fs::path file = album_dir / (shoot + "~" + name);
            const auto data = photo.find("data");
            if (data == photo.end() || !data->is_string())
                continue;
            auto bytes = base64::decode(data->get<std::string>());
            if (!bytes)
                continue;
            std::ofstream(file, std::ios::binary) << *bytes;
            std::lock_guard lk(st->mu);
            st->uploads[id][key] = file;
            ++stored;
        }
        if (stored > 0) {
            std::lock_guard lk(st->mu);
            st->save_locked();
        }
        return Reply::json(json{{"res", 1}, {"stored", stored}}.dump());
    };
    services.primary.route_prefix("POST", "/api/", photo_chunks);
    services.reserve.route_prefix("POST", "/api/", photo_chunks);

    // The update location: the same version as the program, so no update is offered.
    services.site.route("GET", "/update/version.txt", Reply::text("2.1.1\n"));
}

DemoService::~DemoService() = default;

fs::path DemoService::make_demo_order(const fs::path& parent) const {
    const DemoOrder& o = *find_order(DEMO_ORDER_ID);
    const fs::path folder = parent / (std::to_string(o.id) + " " + o.title);
    fs::create_directories(folder / "capturedphotos" / "Demo" / "jpg");
    fs::create_directories(folder / "capturedphotos" / "Demo" / "cr3");
    fs::create_directories(folder / "album");
    // album.info: compact, keys in the record's field order
    const json a = album_json(o);
    std::string info = "{";
    bool first = true;
    for (const char* key : {"id", "title", "org_name", "org_address", "album_title", "status",
                            "id_status", "city_id", "org_id", "start_date"}) {
        if (!first)
            info += ",";
        first = false;
        info += json(key).dump() + ":" + a.at(key).dump();
    }
    info += "}";
    std::ofstream(folder / "album.info", std::ios::binary) << info;
    std::size_t n = 0;
    for (const auto& photo : demo_photographs()) {
        const std::string name = frame_name(n++);
        const fs::path shoot = folder / "capturedphotos" / "Demo";
        std::error_code ec;
        fs::copy_file(photo, shoot / "jpg" / (name + ".jpg"), fs::copy_options::skip_existing, ec);
        const fs::path raw = shoot / "cr3" / (name + ".CR3");
        if (!fs::exists(raw, ec)) {
            const std::string bytes = raw_file_with_preview(read_bytes(photo));
            if (!bytes.empty())
                std::ofstream(raw, std::ios::binary) << bytes;
        }
    }
    return folder;
}

}  // namespace kev::standin::demo
