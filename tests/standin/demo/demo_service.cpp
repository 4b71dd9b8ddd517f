/*
 * Answers the site's and the file servers' routes for a demo studio account. The constructor loads
 * the saved state, then registers handlers that share one State object, whose mutex guards the
 * tokens, statuses and uploads. A login adds a token; uploads sent with it become files indexed by
 * order, and most copy lists are worked out from that index. Changes are written back to the state
 * file, so a restart goes on from them. Separately, a ready order folder can be made from local
 * photographs, numbered in the same way as the teachers' copy lists expect.
 */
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
#include "standin/demo/demo_orders.h"
#include "standin/demo/demo_raw.h"
#include "standin/demo/demo_selection.h"
#include "standin/demo/demo_state.h"
#include "support/files.h"
#include "util/base64.h"

namespace kev::standin::demo {

namespace fs = std::filesystem;
using kev::testing::read_bytes;
using nlohmann::json;

namespace {

// "/api/4101/getrights" → 4101 and "getrights"
bool split_order_path(const std::string& path, std::uint64_t& id, std::string& action) {
    const std::string prefix = "/api/";
    if (path.rfind(prefix, 0) != 0)
        return false;
    // For "/api/login" the rest has no slash, so it is not an order path. A slash in first place
    // means an empty id, which must be refused here: all_of accepts an empty string and
    // std::stoull would throw on it.
    const auto rest = path.substr(prefix.size());
    const auto slash = rest.find('/');
    if (slash == std::string::npos || slash == 0)
        return false;
    const auto digits = rest.substr(0, slash);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    id = std::stoull(digits);
    // The action is all that follows the id, further slashes included, so a longer path matches
    // none of the action names.
    action = rest.substr(slash + 1);
    return true;
}

// A single file or folder name that stays where it is put.
bool safe_name(const std::string& name) {
    // ".." is refused anywhere in the name, so "a..b.webp" is turned down too. With slashes
    // excluded, the upload key built from shoot and name can be split again at its first and last
    // slash.
    return !name.empty() && name != "." && name.find('/') == std::string::npos &&
           name.find("..") == std::string::npos;
}

// An album's finished pages as the layout upload sends them: a title and at least one page,
// each a named WebP in base64.
bool finished_pages(const json& body) {
    // The type check comes first because value() throws on anything but an object. A body that
    // failed to parse arrives as a discarded value and is refused here as well.
    if (!body.is_object() || !body.value("title", json()).is_string())
        return false;
    const auto files = body.find("files");
    if (files == body.end() || !files->is_array() || files->empty())
        return false;
    // One bad page refuses the whole album. The data only has to decode from base64; the image
    // inside is not examined.
    return std::all_of(files->begin(), files->end(), [](const json& page) {
        return page.is_object() && page.value("name", json()).is_string() &&
               page.value("data", json()).is_string() &&
               static_cast<bool>(base64::decode(page["data"].get_ref<const std::string&>()));
    });
}

// The demo shoot's frame names, IMG_0001 on, one per photograph.
std::string frame_name(std::size_t index) {
    // Index 0 gives "IMG_0001". The width is a minimum, so index 9999 gives "IMG_10000".
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04zu", index + 1);
    return name;
}

// (frame, copy name) of the teachers' frames: the last two of the demo shoot.
std::vector<std::pair<std::string, std::string>> teacher_frames() {
    // Counts the same list that make_demo_order numbers, so the names match its files: with 12
    // photographs these are IMG_0011 and IMG_0012. The check for two keeps the unsigned n - 2 from
    // wrapping round.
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
        // A missing folder sets `ec` instead of throwing, so its loop does not run and the other
        // folder is still searched. With neither present the result is empty.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const auto ext = it->path().extension().string();
            if (ext == ".jpg" || ext == ".jpeg")
                found.push_back(it->path());
        }
    }
    // Directory order is unspecified, and a photograph's place in this list decides its frame
    // number. Sorting keeps the numbers the same between calls, which files already copied into an
    // order rely on.
    std::sort(found.begin(), found.end());
    return found;
}

// Shared by the route handlers, which may run at the same time. `mu` guards tokens, statuses and
// uploads; `dir` and `teacher_photo` are set before the first route is registered and only read
// afterwards.
struct DemoService::State {
    // Members are initialised in the order they are declared, so `dir` takes its copy before
    // `folder` is moved into `store`. Declaring `store` first would leave `dir` with a moved-from
    // path.
    explicit State(fs::path folder) : dir(folder), store(std::move(folder)) {}

    fs::path dir;
    DemoStateFile store;  // the section "site" keeps the tokens, uploads and statuses
    std::mutex mu;
    std::set<std::string> tokens;
    // album id → the status a step of the studio's set (the order's own until then)
    std::map<std::uint64_t, std::string> statuses;
    // album id → uploaded photos (path/to_site/kind/name → stored file)
    std::map<std::uint64_t, std::map<std::string, fs::path>> uploads;
    std::string teacher_photo;  // bytes of the catalog's teacher portrait

    // Takes `mu` itself, so it must not be called with the lock held: std::mutex is not recursive.
    // The "Bearer " prefix is matched exactly, including its case.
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
        // Runs without the lock, as the constructor calls it before a handler exists. Entries of
        // the wrong type are passed over one by one, so a damaged entry does not cost the rest.
        const json site = store.section("site");
        if (const auto t = site.find("tokens"); t != site.end() && t->is_array())
            for (const auto& token : *t)
                if (token.is_string())
                    tokens.insert(token.get<std::string>());
        // Statuses are taken only for orders in the table, with the id compared as text.
        if (const auto s = site.find("statuses"); s != site.end() && s->is_object())
            for (const auto& [album, status] : s->items())
                for (const auto& o : demo_orders())
                    if (album == std::to_string(o.id) && status.is_string())
                        statuses[o.id] = status.get<std::string>();
        const auto u = site.find("uploads");
        if (u == site.end() || !u->is_object())
            return;
        for (const auto& [album, photos] : u->items()) {
            // Nineteen digits at most: even 9999999999999999999 fits in 64 bits, so std::stoull
            // below cannot overflow.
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
                // An upload whose file has gone is left out, and the next save then drops it from
                // the state file too.
                if (fs::is_regular_file(path, ec))
                    uploads[id][key] = path;
            }
        }
    }

    // Called with `mu` held, after every change of the tokens, the uploads or a status.
    void save_locked() {
        // Writes the whole section anew from memory. Ids become strings, since they serve as JSON
        // object keys, and only the file names are kept; load() puts the uploads folder in front
        // again, so the state folder may be moved between runs.
        json states = json::object();
        for (const auto& [id, status] : statuses)
            states[std::to_string(id)] = status;
        json photos = json::object();
        for (const auto& [id, files] : uploads) {
            json album = json::object();
            for (const auto& [key, file] : files)
                album[key] = file.filename().string();
            photos[std::to_string(id)] = album;
        }
        store.save_section("site",
                           json{{"tokens", tokens}, {"uploads", photos}, {"statuses", states}});
    }

    // Combines the fixed row with the status set during the run; an order without one passes an
    // empty string, which album_json replaces with the row's own.
    json album_of(const DemoOrder& o) {
        std::lock_guard lk(mu);
        const auto it = statuses.find(o.id);
        return album_json(o, it == statuses.end() ? std::string() : it->second);
    }

    std::vector<std::pair<std::string, std::string>> uploaded_photos(std::uint64_t id) {
        // (shoot, file name) of each uploaded photo, in name order
        std::vector<std::pair<std::string, std::string>> out;
        std::lock_guard lk(mu);
        // The key "Demo/to_site/photos/IMG_0001.webp" gives ("Demo", "IMG_0001.webp"). The map
        // keeps the keys sorted, so the same uploads give the same order, and with it the same
        // child for a frame in the selection.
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
    // Read once and kept in memory. Without photographs it stays empty and the catalog route
    // answers 404.
    if (!demo_photos.empty())
        state_->teacher_photo = read_bytes(demo_photos.back());
    // The handlers hold their own reference, so the state lives on while the servers still have
    // the routes, even after the DemoService is gone.
    auto st = state_;

    const auto unauthorised = Reply::json(R"({"error":"Unauthorized"})", 401);

    // Order paths first: the exact routes below are added later and so win.
    services.site.route_prefix("*", "/api/", [st, unauthorised](const RecordedRequest& r) {
        std::uint64_t id = 0;
        std::string action;
        // The checks go from path to token to order: a malformed path gets 404 even without a
        // token, while an unknown order id shows as 404 only to a signed-in caller.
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
            // The uploads are listed as keys of an object, each with the value 1, in the form the
            // upload handler built them.
            json keys = json::object();
            std::lock_guard lk(st->mu);
            for (const auto& [key, file] : st->uploads[id])
                keys[key] = 1;
            return Reply::json(keys.dump());
        }
        // Two copies for each uploaded photo, RAW and JPG. "IMG_0001.webp" of shoot "Demo" gives
        // capturedphotos/Demo/jpg/IMG_0001.* to album/jpg/IMG_0001.jpg; the extension is dropped
        // because the upload is a WebP and the originals are not. The RAW paths use backslashes
        // and the JPG paths slashes.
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
            // This source is the JPG target that "copyfilessotr" gives the first teacher's frame.
            // The two names must stay equal, or the portrait would not be found.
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
        // Uses the uploads in the same sorted order, so a repeated request without new uploads
        // gives the same names to the same frames.
        if (action == "copysort")
            return Reply::json(
                selection_layout({order->title, id, DEMO_USER_ID}, st->uploaded_photos(id)).dump());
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
        // Added beside the earlier tokens, so older sessions stay signed in, and saved at once so
        // that this one outlives a restart.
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
        // The orders fit on one page: page 1, also the default, has them all and any other page an
        // empty list. The page is compared and sent back as text.
        const auto page = r.params.count("page") ? r.params.at("page") : "1";
        json data = json::array();
        if (page == "1")
            for (const auto& o : demo_orders())
                data.push_back(st->album_of(o));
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
            // Walks the comma-separated ids. For "4101,77" the first pass takes 0 to 4 and the
            // second 5 to 7; find() then returns npos, which min() cuts to the length, so the last
            // id is read and `from` becomes 8, ending the loop. Ids outside the table, and an
            // empty list, simply add nothing.
            for (std::size_t from = 0; from <= ids.size();) {
                const std::size_t comma = std::min(ids.find(',', from), ids.size());
                const std::string id = ids.substr(from, comma - from);
                for (const auto& o : demo_orders())
                    if (id == std::to_string(o.id))
                        albums[id] = {{"allowed", 1}, {"price", 15}};
                from = comma + 1;
            }
            return Reply::json(json{{"ok", 1}, {"albums", albums}}.dump());
        });

    // Needs no token, unlike the order routes. Whatever .jpg is asked for, the answer is the same
    // portrait.
    services.site.route_prefix("GET", "/cat/", [st](const RecordedRequest& r) {
        if (r.path.size() > 4 && r.path.substr(r.path.size() - 4) == ".jpg" &&
            !st->teacher_photo.empty()) {
            Reply reply = Reply::text(st->teacher_photo, 200, "image/jpeg");
            return reply;
        }
        return Reply::json(R"({"error":"not found"})", 404);
    });

    // The file servers' uploads: photo chunks, kept in one store for the primary and the
    // reserve, and an album's finished pages, which move the order on to «Макет загружен».
    const Handler uploads = [st, unauthorised](const RecordedRequest& r) {
        std::uint64_t id = 0;
        std::string action;
        if (!split_order_path(r.path, id, action) ||
            (action != "ptoserver" && action != "ltoserver"))
            return Reply::json(R"({"error":"not found"})", 404);
        if (!st->authorised(r))
            return unauthorised;
        if (!find_order(id))
            return Reply::html(404);
        if (action == "ltoserver") {
            // The pages are checked but not stored. What lasts is the status, which the order list
            // and a newly made album.info then show.
            if (!finished_pages(json::parse(r.body, nullptr, false)))
                return Reply::json(R"({"error":"Нет страниц макета."})", 400);
            std::lock_guard lk(st->mu);
            st->statuses[id] = LAYOUT_UPLOADED;
            st->save_locked();
            return Reply::json(R"(["OK"])");
        }
        const auto chunk = json::parse(r.body, nullptr, false);
        // A chunk holds 1 to 50 photos; an empty or larger one is refused whole, before anything
        // is written.
        if (!chunk.is_array() || chunk.empty() || chunk.size() > 50)
            return Reply::json(R"({"error":"bad chunk"})", 400);
        const fs::path album_dir = st->dir / "uploads" / std::to_string(id);
        fs::create_directories(album_dir);
        // Photos that fail a check below are skipped while the others are still stored, so the
        // reply may count fewer than were sent.
        std::size_t stored = 0;
        for (const auto& photo : chunk) {
            if (!photo.is_object() || !photo.contains("name") || !photo.contains("path"))
                continue;
            const std::string name = photo["name"].get<std::string>();
            const std::string shoot = photo["path"].get<std::string>();
            if (!safe_name(name) || !safe_name(shoot))
                continue;
            const bool hide = photo.value("hide", 0) == 1;
            // The hidden and the shown photos differ in the key:
            // "Demo/to_site/photos.hide/IMG_0001.webp" against
            // "Demo/to_site/photos/IMG_0001.webp". Sending a photo again replaces its entry
            // instead of adding one.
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
            // The temporary stream closes at the end of this statement, before the entry appears
            // in the index. The lock is taken afterwards, so other requests do not wait for the
            // disk.
            std::ofstream(file, std::ios::binary) << *bytes;
            std::lock_guard lk(st->mu);
            st->uploads[id][key] = file;
            ++stored;
        }
        // Saved once per chunk rather than per photo. The lock inside the loop ended with its
        // iteration, so taking it again here cannot block on itself.
        if (stored > 0) {
            std::lock_guard lk(st->mu);
            st->save_locked();
        }
        return Reply::json(json{{"res", 1}, {"stored", stored}}.dump());
    };
    // One handler and one state for both file servers, so an upload begun on the primary can go on
    // at the reserve with the same token and order.
    services.primary.route_prefix("POST", "/api/", uploads);
    services.reserve.route_prefix("POST", "/api/", uploads);

    // The update location: the same version as the program, so no update is offered.
    services.site.route("GET", "/update/version.txt", Reply::text("2.1.1\n"));
}

DemoService::~DemoService() = default;

fs::path DemoService::make_demo_order(const fs::path& parent) const {
    // Dereferenced without a check: DEMO_ORDER_ID must remain an id of the table in demo_orders().
    const DemoOrder& o = *find_order(DEMO_ORDER_ID);
    const fs::path folder = parent / (std::to_string(o.id) + " " + o.title);
    fs::create_directories(folder / "capturedphotos" / "Demo" / "jpg");
    fs::create_directories(folder / "capturedphotos" / "Demo" / "cr3");
    fs::create_directories(folder / "album");
    // album.info: compact, keys in the record's field order
    const json a = state_->album_of(o);
    // Put together by hand because nlohmann::json sorts an object's keys, so dump() would lose the
    // field order. Each key and value is still dumped as JSON, which takes care of quotes and
    // escapes.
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
    // Written anew on each call, so it takes up a changed status, while the photographs below are
    // kept once they exist.
    std::ofstream(folder / "album.info", std::ios::binary) << info;
    std::size_t n = 0;
    for (const auto& photo : demo_photographs()) {
        const std::string name = frame_name(n++);
        const fs::path shoot = folder / "capturedphotos" / "Demo";
        std::error_code ec;
        // With `ec` a failed copy does not throw, and the loop goes on. Sources ending in .jpeg
        // also become .jpg here, the name that the copy lists lead to.
        fs::copy_file(photo, shoot / "jpg" / (name + ".jpg"), fs::copy_options::skip_existing, ec);
        const fs::path raw = shoot / "cr3" / (name + ".CR3");
        // An existing RAW file is left untouched, so a second call neither reads the photograph
        // again nor changes the file's time.
        if (!fs::exists(raw, ec)) {
            const std::string bytes = raw_file_with_preview(read_bytes(photo));
            // Empty means that no preview could be taken from the photograph; the frame then has
            // its JPG only, not an empty RAW file.
            if (!bytes.empty())
                std::ofstream(raw, std::ios::binary) << bytes;
        }
    }
    return folder;
}

}  // namespace kev::standin::demo
