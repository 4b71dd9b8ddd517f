/*
 * Gathers the inputs of three server jobs from an order's album folder (vignettes, teacher
 * spreads, whole albums), packs each into one JSON body and hands it to run_server_job. A missing
 * template or an empty set of inputs ends the job through done_err, while a single unreadable file
 * is left out and the rest still go. CurrentLayout keeps files outside the last selection out of
 * all three. Vignettes and portraits travel as encoded images with a scale; the album job sends
 * only the pixel sizes of its photos.
 */
#include "ops/layouts/builds.h"

#include <cmath>
#include <map>

#include <fmt/format.h>

#include "ops/files/layout_record.h"
#include "ops/layouts/counted_texts.h"
#include "ops/layouts/image_size.h"
#include "ops/layouts/payload.h"
#include "ops/photos/convert_photo.h"
#include "ops/photos/image.h"
#include "util/base64.h"
#include "util/file_io.h"
#include "util/json.h"

namespace kev::ops::layouts {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* NO_FIOLIST =
    "Нет каталога album\\fiolist — сначала выполните «Выбранные фотографии».";
constexpr const char* NO_VIN_TEMPLATE =
    "Нет шаблона виньеток (album\\albumlayouts\\template_vin.sla) — создайте его командой "
    "«Шаблон виньетки».";
constexpr const char* NO_VIN_MOUNTS =
    "В album\\fiolist нет mount.json — сначала выполните «Выбранные фотографии».";
constexpr const char* NO_TEACHER_RIGHTS =
    "Тариф этого заказа не включает сборку учительских разворотов.";
constexpr const char* NO_MAKEVINS =
    "Не найден album\\sotr_photos\\makevins.json — сначала выполните «Портреты учителей».";
constexpr const char* NO_TEACHER_TEMPLATE =
    "Нет шаблона учительского разворота (album\\albumlayouts\\template_vin_uch.sla) — создайте "
    "его командой «Шаблон виньетки» в режиме «Учительский разворот».";
constexpr const char* NO_TEACHER_PHOTOS = "В album\\sotr_photos нет фото учителей.";
constexpr const char* NO_ALBUM_TEMPLATE =
    "Нет шаблона альбома (album\\albumlayouts\\template.sla) — создайте или загрузите шаблон.";
constexpr const char* NO_ALBUM_INPUT =
    "Нет фото или mount.json в album\\fiolist — сначала выполните «Выбранные фотографии».";
// mount.json lies there, so the layout ran; it found no photo to copy in album\jpg.
constexpr const char* NO_ALBUM_PHOTOS =
    "В album\\fiolist есть mount.json, но нет ни одного фото — «Выбранные фотографии» не нашла "
    "их в album\\jpg: сначала выполните «Фото детей» и «AI Ретушь», затем снова «Выбранные "
    "фотографии».";

const std::vector<std::string> PHOTO_EXTENSIONS = {"jpg", "jpeg", "webp", "png"};

// The error_code overload turns a failed lookup into false instead of an exception.
bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The standard base64 of the file's bytes, or the empty text when it cannot be read.
std::string file_base64_or_empty(const fs::path& p) {
    auto bytes = fileio::read_file(p);
    return bytes ? base64::encode(*bytes) : std::string();
}

// JSON has no NaN or infinity, so a scale that is not finite goes out as an explicit null.
json scale_value(double scale) {
    return std::isfinite(scale) ? json(scale) : json(nullptr);
}

json payload_entry(const PayloadImage& image) {
    return json{{"data", image.data}, {"scale", scale_value(image.scale)}};
}

// The vignette photo a mount.json names, when it names one.
std::optional<std::string> vignette_name(const json& mount) {
    const json* at = &mount;
    // Goes down one level per key, so {"photos":{"photo_add":{"vin":{"name":"a.jpg"}}}} gives
    // a.jpg. A level that is no object or lacks the key ends the walk without a throw, so valid
    // JSON of any shape can be passed in.
    for (const char* key : {"photos", "photo_add", "vin", "name"}) {
        if (!at->is_object())
            return std::nullopt;
        const auto it = at->find(key);
        if (it == at->end())
            return std::nullopt;
        at = &*it;
    }
    if (!at->is_string() || at->get_ref<const std::string&>().empty())
        return std::nullopt;
    return at->get<std::string>();
}

// A name from the service may only name a file in the same folder.
bool plain_file_name(const std::string& name) {
    // Both separators are refused whatever the platform, and so is a NUL, which would cut the path
    // short in a C call. An empty name passes here; vignette_name has already dropped it.
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find('\0') == std::string::npos && name != "." && name != "..";
}

// A picture refused for its size says so before the usual line.
void log_too_large(const OpSender& sender, const fs::path& photo, const std::string& why) {
    // The reason is matched by its text; with any other reason nothing is logged here and the
    // caller's own line stands alone.
    if (why == photos::IMAGE_TOO_LARGE)
        sender.log(fmt::format("{}: {}", photos::path_text(photo), why));
}

// What the last selection laid out in a folder; a file it does not name (an earlier
// layout's that could not be set aside, the studio's own) stays out of the job.
class CurrentLayout {
  public:
    explicit CurrentLayout(const fs::path& folder)
        : folder_(folder), named_(files::read_laid_out(folder)) {}
    bool names(const fs::path& file, const OpSender& sender) const {
        // With no record of a selection nothing is filtered and every file passes. With one, the
        // lookup key is the file's laid_out_stem, for photos and mount.json alike.
        if (!named_ || named_->count(files::laid_out_stem(folder_, file)) > 0)
            return true;
        sender.log(
            fmt::format("Нет в текущей раскладке, не отправляю: {}", photos::path_text(file)));
        return false;
    }

  private:
    fs::path folder_;
    std::optional<files::LaidOut> named_;
};

bool is_teachers_layout(const json& mount) {
    if (!mount.is_object())
        return false;
    // The type is tested before get, which would throw on a string. Only the integer 1 counts:
    // true, "1" and 1.0 do not.
    const auto it = mount.find("is_sotr");
    return it != mount.end() && it->is_number_integer() && it->get<std::int64_t>() == 1;
}

}  // namespace

json cli_vin_job_options() {
    return json{{"ai_face", 0},
                {"face_height_mult", "2.2"},
                {"portrait_books", 0},
                {"vin_mask", "img_1_*"}};
}

void build_vignette_layouts(const JobServer& server, const json& options,
                            const fs::path& order_folder, const OpSender& sender,
                            const std::optional<std::string>& token) {
    const fs::path fiolist = order_folder / "album" / "fiolist";
    const fs::path template_path = order_folder / "album" / "albumlayouts" / "template_vin.sla";
    if (!is_folder(fiolist))
        return sender.done_err(NO_FIOLIST);
    if (!is_file(template_path))
        return sender.done_err(NO_VIN_TEMPLATE);

    // Counts unreadable, non-UTF-8 and unparsable mounts as well as vignettes that could not be
    // encoded. Teacher layouts and files outside the selection are left out on purpose and do not
    // add to it.
    std::size_t skipped = 0;
    json mounts = json::object();
    json files = json::object();
    const CurrentLayout current(fiolist);
    for (const fs::path& file : collect_files_with_ext(fiolist, {"json"})) {
        if (file.filename() != "mount.json")
            continue;
        const fs::path folder = file.parent_path();
        // The !vins test comes first, so such a file is dropped without the log line that names()
        // would write.
        if (folder.filename() == "!vins" || !current.names(file, sender))
            continue;
        auto text = fileio::read_file(file);
        if (!text || !kev::json::is_valid_utf8(*text)) {
            ++skipped;
            continue;
        }
        auto mount = kev::json::parse(*text);
        if (!mount) {
            sender.log(fmt::format("mount.json повреждён, пропускаю: {}", photos::path_text(file)));
            ++skipped;
            continue;
        }
        if (is_teachers_layout(*mount))
            continue;
        const std::string album = relative_slash_path(fiolist, folder);
        if (album.empty())
            continue;
        // The file's own bytes are sent, not the parsed JSON printed again. The mount is stored
        // before its photo is looked at, so an album with no vignette name, or with one that does
        // not read, still goes to the server. For a folder 7a/01 the key is 7a/01/mount.json, and
        // a photo a.jpg in it gets 7a/01/a.jpg below.
        mounts[album + "/mount.json"] = base64::encode(*text);
        const auto name = vignette_name(*mount);
        if (!name)
            continue;
        const fs::path photo = folder / fs::u8path(*name);
        std::string why;
        // A name that fails plain_file_name never reaches the disk; it takes the same skip path as
        // an unreadable photo, with an empty reason.
        const auto image = plain_file_name(*name)
                               ? encode_webp_payload(photo, VIN_PHOTO_MAX_SIDE, &why)
                               : std::nullopt;
        if (!image) {
            log_too_large(sender, photo, why);
            sender.log(fmt::format("Нет виньетки (пропускаю): {}", photos::path_text(photo)));
            ++skipped;
            continue;
        }
        files[album + "/" + *name] = payload_entry(*image);
    }
    // Also reached when fiolist holds nothing but teacher layouts or damaged mounts, since neither
    // adds an entry.
    if (mounts.empty())
        return sender.done_err(NO_VIN_MOUNTS);
    if (skipped > 0)
        sender.log(fmt::format("Пропущено файлов: {}.", skipped));

    json body{{"job", "makevins"},
              {"options", options},
              {"mounts", std::move(mounts)},
              {"files", std::move(files)},
              {"templates_vin", {{"template_vin.sla", file_base64_or_empty(template_path)}}}};
    // Counted before the call: body is moved from there, and the order in which arguments are
    // evaluated is not fixed.
    const std::size_t spreads = body["mounts"].size();
    run_server_job(server, JobKind::VignetteBuild, std::move(body), order_folder, sender, token,
                   STANDARD_JOB_PROFILE, sending_vignettes_text(spreads));
}

void build_teacher_spread_layouts(const api::ApiClient& client, const json& options,
                                  const ActiveOrder& order, const OpSender& sender) {
    const std::optional<std::string> token = client.token();
    // The rights are asked for before anything is read from disk, so a refused order costs no
    // image encoding.
    const auto rights = client.get_rights(order.album_id);
    if (!rights) {
        return sender.done_err(fmt::format("Не удалось проверить права заказа: {}",
                                           api::user_error_text(rights.error())));
    }
    if (rights->uch_make != 1)
        return sender.done_err(NO_TEACHER_RIGHTS);

    const fs::path portraits = order.folder / "album" / "sotr_photos";
    const fs::path makevins = portraits / "makevins.json";
    if (!is_file(makevins))
        return sender.done_err(NO_MAKEVINS);
    // Read at once rather than tested for existence, so a template that is there but cannot be
    // read stops the job too.
    const auto spread_template =
        fileio::read_file(order.folder / "album" / "albumlayouts" / "template_vin_uch.sla");
    if (!spread_template)
        return sender.done_err(NO_TEACHER_TEMPLATE);
    const std::string template_base64 = base64::encode(*spread_template);

    json files = json::object();
    // A preview saved when the full portrait was missing may stand beside the portrait under
    // the same name: the one with more pixels goes.
    std::map<std::string, std::uint64_t> pixels;
    const CurrentLayout current(portraits);
    for (const fs::path& photo : collect_files_with_ext(portraits, PHOTO_EXTENSIONS)) {
        // Photos in subfolders stay out: the key below is the bare stem, and equal names from two
        // folders would collide.
        if (photo.parent_path() != portraits)
            continue;
        const std::string stem = photo.stem().string();
        // The stem becomes a JSON key, and nlohmann's dump by default throws on text that is not
        // UTF-8.
        if (stem.empty() || !kev::json::is_valid_utf8(stem) || !current.names(photo, sender))
            continue;
        std::string why;
        const auto image = encode_webp_payload(photo, VIN_PHOTO_MAX_SIDE, &why);
        if (!image) {
            log_too_large(sender, photo, why);
            sender.log(
                fmt::format("Портрет не читается (пропускаю): {}", photos::path_text(photo)));
            continue;
        }
        // Widened before the multiplication: 70000 x 70000 is 4.9 billion, which would wrap in 32
        // bits.
        const std::uint64_t size = std::uint64_t{image->width} * image->height;
        // If 01.jpg gives 800 x 1000 (800000) and then 01.png gives 400 x 500 (200000), the second
        // is skipped; in the opposite order the larger one replaces the entry. On a tie the later
        // file wins.
        if (auto it = pixels.find(stem); it != pixels.end() && it->second > size)
            continue;
        pixels[stem] = size;
        files[stem] = payload_entry(*image);
    }
    if (files.empty())
        return sender.done_err(NO_TEACHER_PHOTOS);

    // Counts the portraits left after files with the same stem were merged, not the files read.
    const std::size_t count = files.size();
    // templates_vin is one base64 string in this job, whereas the vignette job sends an object
    // that maps the template's name to its base64.
    json body{{"job", "makeuchvins"},
              {"album_id", order.album_id},
              {"options", options},
              {"files", std::move(files)},
              {"templates_vin", template_base64},
              {"makevins", file_base64_or_empty(makevins)}};
    run_server_job(JobServer::of_client(client), JobKind::TeacherSpreadBuild, std::move(body),
                   order.folder, sender, token, STANDARD_JOB_PROFILE,
                   sending_portraits_text(count));
}

// An empty result means done_err has already been sent, so the caller must simply return and not
// report a second time.
std::optional<json> album_job_body(const fs::path& order_folder, const OpSender& sender) {
    const fs::path fiolist = order_folder / "album" / "fiolist";
    const fs::path template_path = order_folder / "album" / "albumlayouts" / "template.sla";
    if (!is_file(template_path)) {
        sender.done_err(NO_ALBUM_TEMPLATE);
        return std::nullopt;
    }
    json files = json::object();
    // Each photo is decoded in full, so that a cut or damaged one is left out rather than
    // sent with the size its header claims.
    StoredSizeReader sizes;
    const CurrentLayout current(fiolist);
    for (const fs::path& photo : collect_files_with_ext(fiolist, PHOTO_EXTENSIONS)) {
        const std::string key = relative_slash_path(fiolist, photo);
        // The whole relative path is searched, so a photo is dropped when !vins appears in any
        // folder above it within fiolist, or in its own name.
        if (key.find("!vins") != std::string::npos || !current.names(photo, sender))
            continue;
        const auto size = sizes.read(photo);
        if (!size) {
            log_too_large(sender, photo, size.error());
            sender.log(fmt::format("Фото не читается (пропускаю): {}", photos::path_text(photo)));
            continue;
        }
        files[key] = {{"height", size->height}, {"width", size->width}};
    }
    json mounts = json::object();
    for (const fs::path& file : collect_files_with_ext(fiolist, {"json"})) {
        if (file.filename() != "mount.json")
            continue;
        const std::string key = relative_slash_path(fiolist, file);
        if (key.find("!vins") != std::string::npos || !current.names(file, sender))
            continue;
        auto bytes = fileio::read_file(file);
        if (!bytes)
            continue;
        // The bytes go out as they are, without the UTF-8 and JSON checks of the vignette job; the
        // key has the same form as there, such as 7a/01/mount.json.
        mounts[key] = base64::encode(*bytes);
    }
    // Mounts decide the message: with none, the selection has yet to be run, even if photos are
    // missing too. The photo message is left for the case where mounts exist and no photo was
    // accepted.
    if (files.empty() || mounts.empty()) {
        sender.done_err(mounts.empty() ? NO_ALBUM_INPUT : NO_ALBUM_PHOTOS);
        return std::nullopt;
    }
    return json{{"job", "makealbums"},
                {"files", std::move(files)},
                {"templates", {{"template.sla", file_base64_or_empty(template_path)}}},
                {"mounts", std::move(mounts)}};
}

void build_album_layouts(const JobServer& server, const fs::path& order_folder,
                         const OpSender& sender, const std::optional<std::string>& token) {
    auto body = album_job_body(order_folder, sender);
    if (!body)
        return;
    // Both counts are taken while the body is still whole, since the call below moves it away.
    const std::size_t mounts = (*body)["mounts"].size();
    const std::size_t photos = (*body)["files"].size();
    run_server_job(server, JobKind::AlbumBuild, std::move(*body), order_folder, sender, token,
                   STANDARD_JOB_PROFILE, sending_album_text(photos, mounts));
}

}  // namespace kev::ops::layouts
