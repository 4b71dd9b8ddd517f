/*
 * Sets up the demo's routes once, in the constructor; from then on requests drive them. A posted
 * job is laid out at once and its scripted stream handed to the hub for the subscription that
 * follows, while the one processed photo goes from not ready to ready to consumed, with a mark
 * file for each step so that a restart resumes there. Handlers keep raw pointers to the hub and
 * the retouch server that DemoBackOffice owns, so the object has to live as long as requests can
 * arrive.
 */
#include "standin/demo/demo_backoffice.h"

#include <webp/encode.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ops/engine/path_text.h"
#include "ops/photos/jpeg_codec.h"
#include "ops/retouch/job_id.h"
#include "ops/retouch/pending_store.h"
#include "standin/demo/demo_layouts.h"
#include "standin/demo/demo_service.h"
#include "standin/finishing_routes.h"
#include "support/files.h"

namespace kev::standin::demo {

namespace fs = std::filesystem;
using kev::testing::read_bytes;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The span only views the string's bytes, so the string has to outlive it; the callers here pass a
// parameter that lives through the whole decode.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string made_up_key() {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    // Both bounds are inclusive. The array holds 62 characters and the closing NUL, so sizeof
    // gives 63 and the last index to pick is 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string key;
    for (int i = 0; i < 43; ++i)  // the form the service gives
        key += kAlphabet[pick(rd)];
    return key;
}

// Progress over a few seconds, then the job's result layouts, or its failure.
StreamScript job_stream(const JobOutcome& outcome) {
    // Five progress events with 700 ms after each put the final event about 3.5 seconds after the
    // start. An empty failure text is what marks the outcome as a success.
    StreamScript script{StreamStep::send(": demo\n\n")};
    for (int progress : {5, 25, 50, 75, 95}) {
        script.push_back(StreamStep::event({{"status", "processing"}, {"progress", progress}}));
        script.push_back(StreamStep::pause_for(700ms));
    }
    script.push_back(StreamStep::event(
        outcome.failure.empty() ? done_event(outcome.files)
                                : json{{"status", "failed"}, {"error", outcome.failure}}));
    return script;
}

// What the job server makes of a job posted to the endpoint.
JobOutcome run_job(const std::string& endpoint, const json& body) {
    if (endpoint == "jobsvin")
        return vignettes_job(body);
    if (endpoint == "jobsotrvin")
        return teachers_spread_job(body);
    if (endpoint == "jobs")
        return albums_job(body);
    if (endpoint == "jobsmkalbtmpl")
        return album_template_job(body);
    if (endpoint == "jobsmkvintmpl")
        return vin_template_job(body);
    // An endpoint without a layout function still gives an outcome, so its stream ends in a
    // "failed" event with this text and the subscriber is not left waiting.
    return {{}, "Неизвестная задача."};
}

// One flat row per teacher, with the city and the school repeated in it. fill_catalog groups rows
// by the two ids, and the title of the first row with an id is the one used.
struct CatalogTeacher {
    const char* city;
    std::uint64_t city_id;
    const char* school;
    std::uint64_t school_id;
    const char* fio;
    int photos;
};

// A row's position gives the teacher's id, 200 for the first and 203 for the last, so putting a
// row in the middle shifts the ids after it.
const std::vector<CatalogTeacher> kTeachers = {
    {"Тверь", 69, "Гимназия № 5", 410, "Смирнова Елена Викторовна", 2},
    {"Тверь", 69, "Гимназия № 5", 410, "Орлов Павел Сергеевич", 1},
    {"Тверь", 69, "Школа № 17", 411, "Кузнецова Ирина Андреевна", 1},
    {"Москва", 77, "Лицей № 2", 770, "Петров Андрей Николаевич", 1},
};

// The catalog: cities, schools and teachers with WebP previews of real photographs, and the
// portraits the teachers' copy list names.
void fill_catalog(CatalogStandin& catalog, const std::vector<fs::path>& photos) {
    // Without photographs the catalog keeps the empty city list it starts with; going on would
    // also take a remainder by zero below.
    if (photos.empty())
        return;
    json cities = json::array();
    std::uint64_t photo_id = 100;
    std::size_t next_photo = 0;
    for (std::size_t t = 0; t < kTeachers.size(); ++t) {
        const auto& teacher = kTeachers[t];
        json teacher_photos = json::array();
        for (int i = 0; i < teacher.photos; ++i) {
            // The index runs on across teachers and wraps round, so with three photographs the
            // fourth preview is made from the first one again.
            const std::string jpeg = read_bytes(photos[next_photo++ % photos.size()]);
            unsigned w = 0, h = 0;
            const std::string webp = webp_preview(jpeg, 480, w, h);
            if (webp.empty())
                continue;
            ++photo_id;
            char md5[33];
            // This is not a hash of the image: it is a number made from photo_id, padded with
            // zeros to 32 hex digits, so that each photo has an md5 text of its own. The buffer's
            // 33rd byte is for the closing NUL.
            std::snprintf(md5, sizeof md5, "%032llx",
                          static_cast<unsigned long long>(photo_id * 2654435761u));
            const std::string path =
                std::string(teacher.city) + "/" + std::to_string(photo_id) + ".webp";
            catalog.put_file(path, webp);
            teacher_photos.push_back(cat_photo(photo_id, md5, w, h, "/cat/" + path));
        }
        json* city = nullptr;
        for (auto& c : cities)
            if (c.at("id_city") == teacher.city_id)
                city = &c;
        if (!city) {
            cities.push_back(cat_city(teacher.city_id, teacher.city, json::array()));
            // The pointer is taken after the push_back, which may move the array's elements. It
            // stays good for the rest of this pass, since only the city's own orgs grow from here.
            city = &cities.back();
        }
        json* school = nullptr;
        for (auto& s : city->at("orgs"))
            if (s.at("id_org") == teacher.school_id)
                school = &s;
        if (!school) {
            city->at("orgs").push_back(cat_org(teacher.school_id, teacher.school, json::array()));
            school = &city->at("orgs").back();
        }
        // The teacher is added even when no preview could be made, and then has an empty photo
        // list.
        school->at("teachers").push_back(cat_teacher(200 + t, teacher.fio, teacher_photos));
    }
    catalog.set_cities(std::move(cities));
    for (const char* fio : {"Смирнова Елена Викторовна", "Орлов Павел Сергеевич"})
        catalog.put_file(std::string("teachers/") + fio + ".jpg", read_bytes(photos.back()));
}

}  // namespace

std::string retouched(const std::string& jpeg) {
    auto decoded = ops::photos::decode_jpeg(bytes_of(jpeg));
    if (!decoded)
        return jpeg;
    auto img = ops::photos::to_rgb(std::move(*decoded));
    // Walks the pixels as RGB triples. Testing i + 2 against the size, rather than i against size
    // - 2, keeps an empty image from wrapping the unsigned subtraction.
    for (std::size_t i = 0; i + 2 < img.pixels.size(); i += 3) {
        auto lift = [](std::uint8_t v, double gain, int add) {
            // The sum is clamped before it is narrowed to a byte, as a bright pixel would
            // otherwise wrap to a dark one. A grey of 200, 200, 200 becomes 248, 226, 184, while a
            // red of 250 would reach 304 and stops at 255.
            return static_cast<std::uint8_t>(std::clamp(static_cast<int>(v * gain) + add, 0, 255));
        };
        img.pixels[i] = lift(img.pixels[i], 1.12, 24);
        img.pixels[i + 1] = lift(img.pixels[i + 1], 1.06, 14);
        img.pixels[i + 2] = lift(img.pixels[i + 2], 0.92, 0);
    }
    auto encoded = ops::photos::encode_jpeg(img, 90, ops::photos::Chroma::Subsampled420);
    return encoded ? *encoded : jpeg;
}

std::string ai_cropped(const std::string& jpeg) {
    auto decoded = ops::photos::decode_jpeg(bytes_of(jpeg));
    if (!decoded)
        return jpeg;
    const auto img = ops::photos::to_rgb(std::move(*decoded));
    // The shorter side sets the square and the surplus of the longer one is split evenly: a 600 by
    // 400 frame gives side 400, left 100 and top 0.
    const std::uint32_t side = std::min(img.width, img.height);
    ops::photos::Image square;
    square.width = side;
    square.height = side;
    square.channels = 3;
    square.pixels.resize(std::size_t{side} * side * 3);
    const std::uint32_t left = (img.width - side) / 2;
    const std::uint32_t top = (img.height - side) / 2;
    for (std::uint32_t y = 0; y < side; ++y)
        std::copy_n(img.row(top + y) + std::size_t{left} * 3, std::size_t{side} * 3, square.row(y));
    auto encoded = ops::photos::encode_jpeg(square, 90, ops::photos::Chroma::Subsampled420);
    return encoded ? *encoded : jpeg;
}

std::string webp_preview(const std::string& jpeg, unsigned max_width, unsigned& width,
                         unsigned& height) {
    auto decoded = ops::photos::decode_jpeg(bytes_of(jpeg));
    if (!decoded || decoded->width == 0 || decoded->height == 0)
        return {};
    const auto img = ops::photos::to_rgb(std::move(*decoded));
    // The division rounds up, so that the preview never exceeds max_width. A 1500 by 1000
    // photograph with a limit of 480 gets step 4 and becomes 375 by 250; one that is narrow enough
    // gets step 1 and keeps its size.
    const unsigned step = std::max(1u, (img.width + max_width - 1) / max_width);
    width = img.width / step;
    height = img.height / step;
    std::vector<std::uint8_t> small(std::size_t{width} * height * 3);
    // Takes every step-th pixel of every step-th row without averaging. As width and height were
    // rounded down, the last sample still lies inside the image: column 374 * 4 = 1496 of 1500.
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            std::copy_n(img.row(y * step) + std::size_t{x} * step * 3, 3,
                        small.data() + (std::size_t{y} * width + x) * 3);
    uint8_t* out = nullptr;
    const size_t size =
        WebPEncodeRGB(small.data(), static_cast<int>(width), static_cast<int>(height),
                      static_cast<int>(width * 3), 80, &out);
    std::string webp(reinterpret_cast<const char*>(out), size);
    // The encoder allocated the buffer, so it goes back through the library's own function, and
    // only after the bytes were copied into the string.
    WebPFree(out);
    return webp;
}

// The order matters: serve_jobs takes the raw hub pointer, so hub_ is made first, and the catalog
// has to exist before it is filled and handed to the catalog push.
DemoBackOffice::DemoBackOffice(ServiceStandin& services, const fs::path& state_dir)
    : services_(services), subscriber_key_(made_up_key()) {
    const auto photos = demo_photographs();
    retouch.set_result_maker(retouched);

    hub_ = std::make_unique<JobHub>(services.primary, subscriber_key_);
    serve_jobs();
    listen();

    catalog_ = std::make_unique<CatalogStandin>(services.site);
    fill_catalog(*catalog_, photos);
    catalog_push_ = std::make_unique<DemoCatalogPush>(services.site, *catalog_, state_dir);

    serve_export_script(services.site, demo_export_script());
    // The finished layouts go to DemoService, which records the order's new status.
    for (const auto id : demo_order_ids())
        for (Server* server : {&services.primary, &services.reserve}) {
            accept_templates(*server, id);
            server->route("GET", "/api/" + std::to_string(id) + "/jpg/ready", Reply::json("[]"));
        }
    // Comes after the loop above because a later route wins: for an order id that both set, the
    // empty jpg/ready list must give way to the one served here.
    serve_ai_results(state_dir, photos.empty() ? std::string() : read_bytes(photos.front()));
}

// One photo of the demo order, IMG_0001, waits processed on the file servers from the studio's
// first retouch until the studio has downloaded it and confirmed that; both are kept in the
// state folder.
void DemoBackOffice::serve_ai_results(const fs::path& state_dir, const std::string& photograph) {
    static constexpr const char* kPhotoId = "ai-4101-1";
    const std::string result = ai_cropped(photograph);
    const fs::path consumed_mark = state_dir / "ai_results_consumed";
    const fs::path ready_mark = state_dir / "ai_results_ready";
    // One flag is shared by the handlers of both file servers, so a photo confirmed on one is no
    // longer offered by the other. The mark file gives its value at the next start.
    auto consumed = std::make_shared<std::atomic<bool>>(fs::exists(consumed_mark));
    const std::string ready = json::array({{{"filename", "4101/IMG_0001.jpg"},
                                            {"original_name", "IMG_0001.jpg"},
                                            {"photo_id", kPhotoId}}})
                                  .dump();
    // The service processes the frame once the studio has sent its frames to the retouch, so
    // the result does not arrive before the frames it belongs with are in album/jpg.
    Server* retouch_server = &retouch.server;
    // Turns true at the first question asked after a submit has reached the retouch server, and
    // writes the mark then. After a restart the mark answers alone, though the new server has seen
    // no submit yet.
    auto processed = [retouch_server, ready_mark] {
        std::error_code ec;
        if (fs::exists(ready_mark, ec))
            return true;
        if (retouch_server->requests_to("/retouch/submit").empty())
            return false;
        std::ofstream(ready_mark) << "1\n";
        return true;
    };
    for (Server* server : {&services_.primary, &services_.reserve}) {
        server->route("GET", "/api/" + std::to_string(DEMO_ORDER_ID) + "/jpg/ready",
                      [consumed, ready, processed](const RecordedRequest&) {
                          // The consumed flag is tested first, so after the confirmation the list
                          // stays empty whatever the ready mark says.
                          return Reply::json(consumed->load() || !processed() ? "[]" : ready);
                      });
        server->route("GET", "/ai/out/4101/IMG_0001.jpg", Reply::text(result, 200, "image/jpeg"));
        server->route("POST", "/api/jpg/consumed",
                      [consumed, consumed_mark](const RecordedRequest& r) {
                          // Parsing without exceptions turns a broken body into a discarded value,
                          // which is no object; ids is then body.end() and nothing is marked. The
                          // answer is the same whether or not the photo was named.
                          const auto body = json::parse(r.body, nullptr, false);
                          const auto ids = body.is_object() ? body.find("photo_ids") : body.end();
                          if (ids != body.end() && ids->is_array() &&
                              std::find(ids->begin(), ids->end(), kPhotoId) != ids->end()) {
                              consumed->store(true);
                              std::ofstream(consumed_mark) << "1\n";
                          }
                          return Reply::json(R"({"res":1})");
                      });
    }
}

// Each job is laid out from its own body when it is posted; every job gets an id of its own,
// and the subscription that follows a job's POST streams that job's result.
void DemoBackOffice::serve_jobs() {
    // One counter serves all the endpoints, so ids run 101, 102, 103 across the different kinds of
    // job and no two jobs share one.
    auto next_id = std::make_shared<std::atomic<std::uint64_t>>(101);
    JobHub* hub = hub_.get();
    for (const auto& endpoint : JOB_ENDPOINTS) {
        services_.primary.route(
            "POST", "/api/" + endpoint, [hub, next_id, endpoint](const RecordedRequest& r) {
                const auto body = json::parse(r.body, nullptr, false);
                // The stream is handed over before the id is returned, so it is already there when
                // the client, knowing the id, subscribes.
                hub->streams({job_stream(run_job(endpoint, body))});
                return Reply::json(json{{"id", next_id->fetch_add(1)}}.dump(), 201);
            });
    }
}

void DemoBackOffice::listen() {
    const std::pair<const char*, Server*> servers[] = {{"site", &services_.site},
                                                       {"primary", &services_.primary},
                                                       {"reserve", &services_.reserve},
                                                       {"retouch", &retouch.server}};
    // Plain members rather than a structured binding: clang 14 takes no binding into a lambda.
    for (const auto& entry : servers) {
        // The handler gets a copy of also_, so a listener added later is not heard until listen()
        // runs again; log_requests and refuse_primary_after both call it for that reason.
        entry.second->on_request([name = entry.first, also = also_](const RecordedRequest& r) {
            for (const auto& listener : also)
                listener(name, r);
        });
    }
}

void DemoBackOffice::log_requests(const fs::path& file) {
    // Held by shared_ptr because std::function needs a copyable callable and listen() copies the
    // listeners for each server, while a stream and a mutex cannot be copied. All the copies thus
    // write to one file under one lock.
    auto log = std::make_shared<std::ofstream>(file, std::ios::app);
    auto mu = std::make_shared<std::mutex>();
    also_.push_back([log, mu](const char* server, const RecordedRequest& r) {
        std::lock_guard lk(*mu);
        *log << server << " " << r.method << " " << r.path << std::endl;
    });
    listen();
}

void DemoBackOffice::refuse_primary_after(unsigned requests) {
    auto seen = std::make_shared<std::atomic<unsigned>>(0);
    also_.push_back([this, seen, requests](const char* server, const RecordedRequest&) {
        // Stopped from its own handler, the server still answers this request.
        if (std::string_view(server) == "primary" && ++*seen == requests)
            services_.primary.stop();
    });
    listen();
}

std::map<std::string, std::string> DemoBackOffice::config_keys() const {
    // Dumping through json adds the quotes and escapes, as the values are to be JSON texts and not
    // bare strings.
    return {{"retouch_base", json(retouch.base()).dump()},
            {"hub_subscriber_key", json(subscriber_key_).dump()}};
}

void DemoBackOffice::add_retouch_frames(const fs::path& order_folder, std::uint64_t album_id,
                                        const fs::path& base_dir) {
    constexpr std::size_t FRAMES = 5;
    constexpr std::size_t PROCESSED = 1;
    constexpr std::size_t IN_WORK = 2;
    const fs::path shoot = order_folder / "capturedphotos" / "Demo" / "jpg";
    const fs::path jpg = order_folder / "album" / "jpg";
    const fs::path bak = order_folder / "album" / "jpg.bak";
    fs::create_directories(jpg);
    fs::create_directories(bak);
    std::vector<fs::path> frames;
    std::error_code ec;
    for (fs::directory_iterator it(shoot, ec), end; !ec && it != end; it.increment(ec))
        frames.push_back(it->path());
    // A directory is listed in no fixed order, so the names are sorted before the cut to five; the
    // same frames then get the same roles at each start. A missing shoot folder just leaves the
    // list empty.
    std::sort(frames.begin(), frames.end());
    frames.resize(std::min(frames.size(), FRAMES));

    // Starts from the entries already in the store, so saving at the end keeps other pending
    // frames. Entries are keyed by id, and a frame with the same id replaces its old entry.
    auto items = ops::retouch::load_pending_retouch(base_dir).value_or(json::object());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::string name = frames[i].filename().string();
        const std::string original = read_bytes(frames[i]);
        // With five frames, index 0 is the processed one, 1 and 2 are in work, and 3 and 4 are new
        // and only copied to album/jpg.
        if (i >= PROCESSED + IN_WORK) {
            fs::copy_file(frames[i], jpg / name, fs::copy_options::skip_existing, ec);
            continue;
        }
        // The original goes into the reserve before anything else, since the id and the stored
        // "bak" path below both refer to that copy. A copy from an earlier start is kept.
        fs::copy_file(frames[i], bak / name, fs::copy_options::skip_existing, ec);
        if (i < PROCESSED) {
            if (!fs::exists(jpg / name, ec))
                std::ofstream(jpg / name, std::ios::binary) << retouched(original);
            continue;
        }
        // In work: the run moved the frame into the reserve, and album/jpg holds none.
        const std::string id = ops::retouch::imagehash(album_id, bak / name);
        items[id] = json{{"album_id", album_id},
                         {"name", name},
                         {"bak", ops::path_text(bak / name)},
                         {"dst", ops::path_text(jpg)}};
        // The service gets the job under the same id as the pending store, which is how a status
        // question about a stored frame finds it.
        retouch.add_job(id, {"processing", "done"}, original);
    }
    ops::retouch::save_pending_retouch(base_dir, items);
    retouch.set_capacity(R"({"queue_len":4,"running":true})");
}

void DemoBackOffice::add_templates(const fs::path& order_folder) const {
    const fs::path dir = order_folder / "album" / "albumlayouts";
    fs::create_directories(dir);
    for (const auto& [name, text] : ready_order_templates()) {
        std::error_code ec;
        // A template already in the folder may have been edited, so it is not overwritten. Binary
        // mode writes the text without changing its line ends.
        if (!fs::exists(dir / name, ec))
            std::ofstream(dir / name, std::ios::binary) << text;
    }
}

}  // namespace kev::standin::demo
