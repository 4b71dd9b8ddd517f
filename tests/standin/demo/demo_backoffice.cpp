#include "standin/demo/demo_backoffice.h"

#include <webp/encode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "ops/photos/jpeg_codec.h"
#include "standin/demo/demo_layouts.h"
#include "standin/demo/demo_service.h"
#include "standin/finishing_routes.h"

namespace kev::standin::demo {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string made_up_key() {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string key;
    for (int i = 0; i < 48; ++i)
        key += kAlphabet[pick(rd)];
    return key;
}

// Progress over a few seconds, then the job's result layout.
StreamScript job_stream(const std::string& name, const std::string& layout) {
    StreamScript script{StreamStep::send(": demo\n\n")};
    for (int progress : {5, 25, 50, 75, 95}) {
        script.push_back(StreamStep::event({{"status", "processing"}, {"progress", progress}}));
        script.push_back(StreamStep::pause_for(700ms));
    }
    script.push_back(StreamStep::event(done_event({{name, layout}})));
    return script;
}

struct CatalogTeacher {
    const char* city;
    std::uint64_t city_id;
    const char* school;
    std::uint64_t school_id;
    const char* fio;
    int photos;
};

const std::vector<CatalogTeacher> kTeachers = {
    {"Тверь", 69, "Гимназия № 5", 410, "Смирнова Елена Викторовна", 2},
    {"Тверь", 69, "Гимназия № 5", 410, "Орлов Павел Сергеевич", 1},
    {"Тверь", 69, "Школа № 17", 411, "Кузнецова Ирина Андреевна", 1},
    {"Москва", 77, "Лицей № 2", 770, "Петров Андрей Николаевич", 1},
};

// The catalog: cities, schools and teachers with WebP previews of real photographs, and the
// portraits the teachers' copy list names.
void fill_catalog(CatalogStandin& catalog, const std::vector<fs::path>& photos) {
    if (photos.empty())
        return;
    json cities = json::array();
    std::uint64_t photo_id = 100;
    std::size_t next_photo = 0;
    for (std::size_t t = 0; t < kTeachers.size(); ++t) {
        const auto& teacher = kTeachers[t];
        json teacher_photos = json::array();
        for (int i = 0; i < teacher.photos; ++i) {
            const std::string jpeg = slurp(photos[next_photo++ % photos.size()]);
            unsigned w = 0, h = 0;
            const std::string webp = webp_preview(jpeg, 480, w, h);
            if (webp.empty())
                continue;
            ++photo_id;
            char md5[33];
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
        school->at("teachers").push_back(cat_teacher(200 + t, teacher.fio, teacher_photos));
    }
    catalog.set_cities(std::move(cities));
    for (const char* fio : {"Смирнова Елена Викторовна", "Орлов Павел Сергеевич"})
        catalog.put_file(std::string("teachers/") + fio + ".jpg", slurp(photos.back()));
}

}  // namespace

std::string retouched(const std::string& jpeg) {
    auto decoded = ops::photos::decode_jpeg(bytes_of(jpeg));
    if (!decoded)
        return jpeg;
    auto img = ops::photos::to_rgb(std::move(*decoded));
    for (std::size_t i = 0; i + 2 < img.pixels.size(); i += 3) {
        auto lift = [](std::uint8_t v, double gain, int add) {
            return static_cast<std::uint8_t>(std::clamp(static_cast<int>(v * gain) + add, 0, 255));
        };
        img.pixels[i] = lift(img.pixels[i], 1.12, 24);
        img.pixels[i + 1] = lift(img.pixels[i + 1], 1.06, 14);
        img.pixels[i + 2] = lift(img.pixels[i + 2], 0.92, 0);
    }
    auto encoded = ops::photos::encode_jpeg(img, 90, ops::photos::Chroma::Subsampled420);
    return encoded ? *encoded : jpeg;
}

std::string webp_preview(const std::string& jpeg, unsigned max_width, unsigned& width,
                         unsigned& height) {
    auto decoded = ops::photos::decode_jpeg(bytes_of(jpeg));
    if (!decoded || decoded->width == 0 || decoded->height == 0)
        return {};
    const auto img = ops::photos::to_rgb(std::move(*decoded));
    const unsigned step = std::max(1u, (img.width + max_width - 1) / max_width);
    width = img.width / step;
    height = img.height / step;
    std::vector<std::uint8_t> small(std::size_t{width} * height * 3);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            std::copy_n(img.row(y * step) + std::size_t{x} * step * 3, 3,
                        small.data() + (std::size_t{y} * width + x) * 3);
    uint8_t* out = nullptr;
    const size_t size =
        WebPEncodeRGB(small.data(), static_cast<int>(width), static_cast<int>(height),
                      static_cast<int>(width * 3), 80, &out);
    std::string webp(reinterpret_cast<const char*>(out), size);
    WebPFree(out);
    return webp;
}

DemoBackOffice::DemoBackOffice(ServiceStandin& services, const fs::path& state_dir)
    : services_(services), subscriber_key_(made_up_key()) {
    const auto photos = demo_photographs();
    layouts_ = demo_layouts(state_dir / "layouts", photos.empty() ? fs::path() : photos.front());

    retouch.set_result_maker(retouched);

    hub_ = std::make_unique<JobHub>(services.primary, subscriber_key_);
    streams_by_endpoint_ = {
        {"/api/jobsvin", job_stream(RESULT_VIN, layouts_.at(RESULT_VIN))},
        {"/api/jobsotrvin", job_stream(RESULT_VIN_TEACHERS, layouts_.at(RESULT_VIN_TEACHERS))},
        {"/api/jobs", job_stream(RESULT_ALBUM, layouts_.at(RESULT_ALBUM))},
    };
    hub_->streams({streams_by_endpoint_.at("/api/jobs")});
    listen({});

    catalog_ = std::make_unique<CatalogStandin>(services.site);
    fill_catalog(*catalog_, photos);
    catalog_push_ = std::make_unique<DemoCatalogPush>(services.site, *catalog_, state_dir);

    serve_export_script(services.site, scribus_export_script());
    for (const auto id : demo_order_ids())
        for (Server* server : {&services.primary, &services.reserve}) {
            accept_finished_layouts(*server, id);
            accept_templates(*server, id);
            // The service's own AI processing has nothing waiting in the demo.
            server->route("GET", "/api/" + std::to_string(id) + "/jpg/ready", Reply::json("[]"));
        }
    for (Server* server : {&services.primary, &services.reserve})
        server->route("POST", "/api/jpg/consumed", Reply::json(R"({"res":1})"));
}

void DemoBackOffice::listen(const std::function<void(const char*, const RecordedRequest&)>& also) {
    const std::pair<const char*, Server*> servers[] = {{"site", &services_.site},
                                                       {"primary", &services_.primary},
                                                       {"reserve", &services_.reserve},
                                                       {"retouch", &retouch.server}};
    for (const auto& [name, server] : servers) {
        const bool job_server = server == &services_.primary;
        server->on_request([this, name, job_server, also](const RecordedRequest& r) {
            if (also)
                also(name, r);
            // Each build's subscription follows its own POST: that build's layout comes back.
            if (!job_server || r.method != "POST")
                return;
            if (const auto it = streams_by_endpoint_.find(r.path); it != streams_by_endpoint_.end())
                hub_->streams({it->second});
        });
    }
}

void DemoBackOffice::log_requests(const fs::path& file) {
    auto log = std::make_shared<std::ofstream>(file, std::ios::app);
    auto mu = std::make_shared<std::mutex>();
    listen([log, mu](const char* server, const RecordedRequest& r) {
        std::lock_guard lk(*mu);
        *log << server << " " << r.method << " " << r.path << std::endl;
    });
}

std::map<std::string, std::string> DemoBackOffice::config_keys() const {
    return {{"retouch_base", json(retouch.base()).dump()},
            {"hub_subscriber_key", json(subscriber_key_).dump()}};
}

void DemoBackOffice::add_templates(const fs::path& order_folder) const {
    const fs::path dir = order_folder / "album" / "albumlayouts";
    fs::create_directories(dir);
    for (const char* name : {TEMPLATE_ALBUM, TEMPLATE_VIN, TEMPLATE_VIN_TEACHERS}) {
        std::error_code ec;
        if (!fs::exists(dir / name, ec))
            std::ofstream(dir / name, std::ios::binary) << layouts_.at(name);
    }
}

}  // namespace kev::standin::demo
