#include "ops/catalog/refill.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "ops/catalog/catalog_names.h"
#include "ops/catalog/catalog_tree.h"
#include "ops/catalog/folder_listing.h"
#include "ops/catalog/photo_duplicates.h"
#include "ops/photos/image_hashes.h"
#include "platform/move_no_replace.h"
#include "util/digest.h"
#include "util/file_io.h"
#include "util/json.h"
#include "util/text.h"

namespace kev::ops::catalog {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Longest prefix (without its "_") of a copy's name, so that "{prefix}_{n}.jpg" always fits
// into one 255-byte name whatever n is.
constexpr std::size_t MAX_PREFIX_BYTES = 255 - 1 - 20 - 4;

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string forward_slashes(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::string fs_error(const std::error_code& ec) {
    return fileio::os_error_text(ec);
}

// The last component of dst without its ".jpg" and then ".jpeg" endings.
std::string teacher_name_of(const std::string& dst) {
    const auto slash = dst.find_last_of("/\\");
    std::string name = slash == std::string::npos ? dst : dst.substr(slash + 1);
    while (ends_with(name, ".jpg"))
        name.resize(name.size() - 4);
    while (ends_with(name, ".jpeg"))
        name.resize(name.size() - 5);
    return name;
}

// src below the order folder; nothing for an absolute path, a ".." or an unusable component.
std::optional<fs::path> join_inside(const fs::path& order, const std::string& src) {
    const std::string s = forward_slashes(src);
    if (s.empty() || s.front() == '/' || (s.size() >= 2 && s[1] == ':'))
        return std::nullopt;
    fs::path out = order;
    std::size_t from = 0;
    while (from <= s.size()) {
        const auto to = std::min(s.find('/', from), s.size());
        const std::string piece = s.substr(from, to - from);
        from = to + 1;
        if (piece.empty() || piece == ".")
            continue;
        auto safe = safe_component(piece);
        if (!safe || *safe != piece)
            return std::nullopt;
        out /= piece;
    }
    return out;
}

// The start of a copy's name: the teacher's name without the characters no file name may
// hold, cut to fit, and "_".
std::string copy_prefix(std::string_view fio) {
    std::string kept;
    for (char c : fio) {
        if (std::string_view("\"*/:<>?\\|", 9).find(c) == std::string_view::npos && c != '\0')
            kept += c;
    }
    if (kept.size() > MAX_PREFIX_BYTES) {
        std::size_t cut = MAX_PREFIX_BYTES;
        while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80)
            --cut;
        kept.resize(cut);
    }
    return kept + "_";
}

std::optional<std::uint32_t> number_after(std::string_view name, std::string_view prefix) {
    if (name.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    std::string_view rest = name.substr(prefix.size());
    rest = rest.substr(0, rest.find('.'));
    return kev::text::read_whole_number<std::uint32_t>(rest);
}

// 1 plus the largest number that follows the prefix among the folder's names.
std::uint64_t next_copy_number(const fs::path& folder, const std::string& prefix) {
    std::uint64_t n = 1;
    for (const ListedEntry& e : listed_entries(folder)) {
        if (auto k = number_after(file_name_text(e.path), prefix))
            n = std::max<std::uint64_t>(n, std::uint64_t(*k) + 1);
    }
    return n;
}

struct Written {
    std::string name;
    fs::path path;
};

bool named_by(const TeacherRec* t, const std::string& name) {
    return t != nullptr && std::any_of(t->photos.begin(), t->photos.end(),
                                       [&](const PhotoRec& p) { return p.file == name; });
}

// A file of the teacher's folder holding these very bytes that no record of the teacher names:
// a copy that an earlier run made and could not record. Taking it in keeps a repeated run from
// copying the photo twice.
std::optional<Written> unrecorded_copy(const fs::path& folder, const TeacherRec* t,
                                       std::string_view bytes, const std::string& md5) {
    // A temporary file of a killed run is no copy: the listing passes over it.
    for (const ListedEntry& listed : listed_entries(folder)) {
        const fs::path& e = listed.path;
        if (!listed.plain_file)
            continue;
        std::error_code ec;
        const auto size = fs::file_size(e, ec);
        if (ec || size != bytes.size())
            continue;
        std::string name = file_name_text(e);
        if (named_by(t, name))
            continue;
        if (auto other = fileio::read_file(e); other && digest::md5_hex(*other) == md5)
            return Written{std::move(name), e};
    }
    return std::nullopt;
}

// Writes the bytes as "{prefix}{n}.jpg" in folder, never over an existing entry: a name
// taken meanwhile moves on to the next number.
Result<Written, std::string> write_copy(const fs::path& folder, const std::string& prefix,
                                        std::uint64_t n, std::string_view bytes) {
    const fs::path tmp = folder / fileio::temporary_name();
    if (auto w = fileio::write_file_atomic(tmp, bytes); !w)
        return fail(fmt::format("запись файла: {}", w.error().root()));
    for (int attempt = 0; attempt < 1000; ++attempt, ++n) {
        std::string name = fmt::format("{}{}.jpg", prefix, n);
        const fs::path target = folder / name;
        const std::error_code ec = platform::move_no_replace(tmp, target);
        if (!ec)
            return Written{std::move(name), target};
        if (ec != std::errc::file_exists) {
            std::error_code ignored;
            fs::remove(tmp, ignored);
            return fail(fmt::format("запись файла: {}", fs_error(ec)));
        }
    }
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return fail(
        fmt::format("запись файла: {}", fs_error(std::make_error_code(std::errc::file_exists))));
}

class Refill {
  public:
    Refill(const fs::path& root, const api::Album& album, const OpSender& sender)
        : root_(root), album_(album), sender_(sender) {}

    CatalogText run(const json& reply, const fs::path& album_root);

  private:
    TextStatus find_or_make_school();
    TextStatus make_school();
    void portrait(const json& element, const fs::path& order);
    void skip(const std::string& name, const std::string& why);

    const fs::path& root_;
    const api::Album& album_;
    const OpSender& sender_;
    Journal journal_;
    Manifest manifest_;
    fs::path school_dir_;
    std::uint64_t added_ = 0;
    std::uint64_t skipped_ = 0;
    std::uint64_t counter_ = 0;
    std::uint64_t total_ = 0;
};

CatalogText Refill::run(const json& reply, const fs::path& album_root) {
    static const json NO_FILES = json::array();
    const json* files = &NO_FILES;
    if (reply.is_object()) {
        if (auto it = reply.find("files"); it != reply.end() && it->is_array())
            files = &*it;
    }
    total_ = files->size();
    journal_ = read_catalog_journal(root_);
    if (auto r = find_or_make_school(); !r)
        return fail(std::move(r).error());
    sender_.progress(0, std::max<std::uint64_t>(total_, 1));

    const fs::path order = ends_with(forward_slashes(album_root.string()), "/album")
                               ? album_root.parent_path()
                               : album_root;
    for (const json& element : *files)
        portrait(element, order);
    if (auto r = write_manifest(school_dir_, manifest_); !r)
        return fail(std::move(r).error());
    if (auto r = write_catalog_journal(root_, journal_); !r)
        return fail(std::move(r).error());
    return fmt::format(
        "пополнено: {} фото (пропущено дублей/отсутствующих: {}); нажмите «Синхронизировать "
        "каталог» для отправки",
        added_, skipped_);
}

TextStatus Refill::find_or_make_school() {
    if (album_.org_id != 0) {
        for (CatalogOrgFolder& f : find_catalog_org_folders(root_)) {
            if (f.manifest.org_id == album_.org_id) {
                // The folder the manifest was read from is the one it goes back to, so the
                // photos never land beside another school's catalog.json of the same title.
                school_dir_ = f.org_dir;
                manifest_ = std::move(f.manifest);
                return {};
            }
        }
    }
    return make_school();
}

TextStatus Refill::make_school() {
    const std::string city_title =
        album_.org_address.empty() ? album_.org_name : album_.org_address;
    const fs::path city_dir = root_ / disk_folder_name(city_title);
    std::error_code ec;
    fs::create_directories(city_dir, ec);
    if (ec)
        return fail(fs_error(ec));
    const bool listed = std::any_of(
        journal_.cities.begin(), journal_.cities.end(),
        [&](const CityDir& d) { return d.city_id == album_.city_id && !d.dir.empty(); });
    if (!listed) {
        journal_.cities.push_back(
            CityDir{file_name_text(city_dir), album_.city_id, new_local_ref(), city_title});
    }

    // A folder of that name may already hold a catalog.json: the same school (an order
    // without a school id refilled again) is taken as it stands; another school's, or one that
    // does not read, is never replaced, and the new school gets a name of its own.
    // A title cut at the name limit is cut further, so that the number always fits.
    for (unsigned k = 1;; ++k) {
        school_dir_ =
            city_dir / (k == 1 ? disk_folder_name(album_.org_name)
                               : folder_name_with_suffix(album_.org_name, fmt::format(" ({})", k)));
        fs::create_directories(school_dir_, ec);
        if (ec)
            return fail(fs_error(ec));
        std::error_code exists_ec;
        if (!fs::exists(school_dir_ / MANIFEST_FILE, exists_ec)) {
            manifest_ =
                Manifest{1, new_local_ref(), album_.city_id, album_.org_id, album_.org_name, {}};
            return write_manifest(school_dir_, manifest_);
        }
        if (auto stored = read_manifest(school_dir_); stored && stored->org_id == album_.org_id) {
            manifest_ = std::move(*stored);
            return {};
        }
    }
}

// One portrait that cannot be taken in costs only itself: the others are copied and recorded.
void Refill::skip(const std::string& name, const std::string& why) {
    sender_.log(fmt::format("{}: не скопирован — {}", text::escape_controls(name), why));
    ++skipped_;
}

void Refill::portrait(const json& element, const fs::path& order) {
    if (!kev::json::text_member(element, "src_url").empty())
        return;
    const std::string src = kev::json::text_member(element, "src");
    if (forward_slashes(src).find("album/jpg") == std::string::npos)
        return;
    ++counter_;
    sender_.progress(counter_, std::max<std::uint64_t>(total_, 1));

    const std::string name = teacher_name_of(kev::json::text_member(element, "dst"));
    std::optional<fs::path> source;
    for (const char* ext : {".jpg", ".jpeg"}) {
        auto file = safe_component(name + ext);
        if (file && *file == name + ext && is_regular(order / "album" / "sotr_photos" / *file)) {
            source = order / "album" / "sotr_photos" / *file;
            break;
        }
    }
    if (!source) {
        if (auto joined = join_inside(order, src); joined && is_regular(*joined))
            source = *joined;
    }
    if (!source) {
        sender_.log(
            fmt::format("{}: полноразмерник не найден — пропущен", text::escape_controls(name)));
        ++skipped_;
        return;
    }

    auto bytes = fileio::read_file(*source, fileio::os_error_text);
    if (!bytes)
        return skip(name, bytes.error().full());
    const std::string md5 = digest::md5_hex(*bytes);
    const std::string key = normalize_name(name);
    auto rec = std::find_if(manifest_.teachers.begin(), manifest_.teachers.end(),
                            [&](const TeacherRec& t) { return normalize_name(t.fio) == key; });
    TeacherRec* known = rec != manifest_.teachers.end() ? &*rec : nullptr;
    const auto has = [&](const auto& same) {
        return known && std::any_of(known->photos.begin(), known->photos.end(), same);
    };
    bool in_catalog = has([&](const PhotoRec& p) { return p.md5 == md5; });
    photos::ImageHashes hashes;
    if (!in_catalog) {
        if (auto h = photos::image_hashes_of_bytes(*bytes))
            hashes = *h;
        // The push's duplicate rule: a retouched portrait (the same picture, other bytes) is
        // the photo the teacher already has, and a copy would only be set aside at the next sync.
        const PhotoPrint print = photo_print(md5, hashes.ihash, hashes.ph64, hashes.dhash);
        in_catalog = has([&](const PhotoRec& p) {
            return prints_match(print, photo_print(p.md5, p.ihash, p.ph64, p.dhash));
        });
    }
    if (in_catalog) {
        sender_.log(
            fmt::format("{}: это фото уже в каталоге — пропущено", text::escape_controls(name)));
        ++skipped_;
        return;
    }

    fs::path folder = school_dir_ / disk_folder_name(name);
    if (known) {
        if (auto dir = safe_component(known->dir))
            folder = school_dir_ / *dir;
    }
    // A known teacher whose folder was removed by hand gets it back.
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec && !fs::is_directory(folder, ec))
        ec = std::make_error_code(std::errc::not_a_directory);
    if (ec)
        return skip(name, fs_error(ec));

    std::optional<Written> written = unrecorded_copy(folder, known, *bytes, md5);
    const bool copied = !written;
    if (copied) {
        const std::string prefix = copy_prefix(known ? known->fio : name);
        auto fresh = write_copy(folder, prefix, next_copy_number(folder, prefix), *bytes);
        if (!fresh)
            return skip(name, fresh.error());
        written = std::move(*fresh);
    }
    if (!known) {
        manifest_.teachers.push_back(
            TeacherRec{new_local_ref(), std::nullopt, name, file_name_text(folder), {}});
        known = &manifest_.teachers.back();
    }
    const std::string client_ref = new_local_ref();
    PhotoRec photo;
    photo.file = written->name;
    photo.md5 = md5;
    photo.w = hashes.w;
    photo.h = hashes.h;
    photo.orig = ORIG_PRESENT;
    photo.state = STATE_NEW;
    photo.ihash = hashes.ihash;
    photo.ph64 = hashes.ph64;
    photo.dhash = hashes.dhash;
    photo.client_ref = client_ref;
    known->photos.push_back(photo);
    journal_.put_photo("c" + client_ref,
                       JournalPhoto{md5, hashes.ihash, hashes.ph64, hashes.dhash, hashes.w,
                                    hashes.h, manifest_.city_id, manifest_.org_id,
                                    known->sotr_id.value_or(0), written->path.string()});
    sender_.log(copied
                    ? fmt::format("{}: +{}", text::escape_controls(name),
                                  text::escape_controls(written->name))
                    : fmt::format("{}: +{} (копия прежнего запуска)", text::escape_controls(name),
                                  text::escape_controls(written->name)));
    ++added_;
}

}  // namespace

CatalogText refill_catalog_from_order(const api::ApiClient& client, const fs::path& root,
                                      const api::Album& album, const fs::path& album_root,
                                      const OpSender& sender) {
    auto reply = client.copysort_files_sotr(album.id);
    if (!reply)
        return fail(fmt::format("copysortfilessotr: {}", api::user_error_text(reply.error())));
    return Refill(root, album, sender).run(*reply, album_root);
}

}  // namespace kev::ops::catalog
