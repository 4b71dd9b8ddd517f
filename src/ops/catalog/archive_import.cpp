/*
 * Takes an archive of teacher portraits into the service's catalog: it reads the folders, moves
 * loose photos into teacher folders, has the service create the teachers, and renames their
 * folders after the ids that come back. One object carries the run, and its steps share the list
 * of school folders, the ids the service gave for them and the progress count. The order matters:
 * sorting makes the folders that teacher creation sends, and the upload at the end takes only
 * folders whose names carry ids. The reply parsers pass over malformed data instead of failing.
 */
#include "ops/catalog/archive_import.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <set>
#include <system_error>

#include <fmt/format.h>

#include "ops/catalog/archive_listing.h"
#include "ops/catalog/archive_upload.h"
#include "ops/catalog/catalog_names.h"
#include "platform/move_no_replace.h"
#include "util/file_io.h"
#include "util/json.h"

namespace kev::ops::catalog {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A fraction, a string or a negative number gives nothing: 7 passes, -1 and 7.0 do not. The second
// branch serves a json value stored as a signed integer.
std::optional<std::uint64_t> non_negative(const json& v) {
    if (v.is_number_unsigned())
        return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

// Zero stands for a missing or unusable number as well as a literal 0; create_teachers relies on
// that to skip elements without ids.
std::uint64_t id_member(const json& o, const char* key) {
    auto it = o.find(key);
    return it == o.end() ? 0 : non_negative(*it).value_or(0);
}

std::string utf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool is_word_break(UChar32 c) {
    return u_isUWhiteSpace(c) || c == '_' || c == '-' || c == ',';
}

// The title a folder name carries before its two ids, or the whole name.
std::string title_of(const std::string& name) {
    auto parsed = parse_title_with_ids(name);
    return parsed ? parsed->title : name;
}

std::string fs_text(const std::error_code& ec) {
    return fileio::errno_text(ec.value());
}

// A folder whose teacher name goes to the service. Replies are matched by key, the normalised
// title; path is the folder as it was before any rename.
struct ArchiveTeacherDir {
    fs::path school_path;
    std::string key;
    fs::path path;
};

// Serves one run. The client, path and sender are held by reference, so they must outlive the
// object.
class ArchiveImport {
  public:
    ArchiveImport(const api::ApiClient& client, const fs::path& archive, const OpSender& sender)
        : client_(client), archive_(archive), sender_(sender) {}

    Result<std::string, std::string> run();

  private:
    Result<void, std::string> scan();
    void count_total();
    void sort_loose_photos();
    Result<void, std::string> create_teachers();
    void rename_teacher(const ArchiveTeacherDir& dir, const CreatedTeacher& t);
    void tick() { sender_.progress(++done_, total_); }

    const api::ApiClient& client_;
    const fs::path& archive_;
    const OpSender& sender_;
    std::vector<ServerTeacherPhoto> server_photos_;
    std::vector<ArchiveSchool> schools_;
    SchoolServerIds school_ids_;
    std::uint64_t teachers_ = 0;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
};

Result<std::string, std::string> ArchiveImport::run() {
    // The list comes first, so a failed request ends the run before any file has moved.
    auto reply = client_.request("GET", "getsotrph", std::nullopt);
    if (!reply) {
        return fail(fmt::format("Не удалось получить список фото учителей: {}",
                                api::user_error_text(reply.error())));
    }
    server_photos_ = parse_getsotrph_reply(*reply);
    sender_.log(fmt::format("Каталог учителей: {}; на сервере уже {} фото учителей.",
                            archive_.string(), server_photos_.size()));
    if (auto r = scan(); !r)
        return fail(std::move(r).error());
    count_total();
    sort_loose_photos();
    if (auto r = create_teachers(); !r)
        return fail(std::move(r).error());
    return upload_archive_photos(ArchivePhotoRun{client_, archive_, sender_, schools_, school_ids_,
                                                 server_photos_, teachers_, done_, total_});
}

Result<void, std::string> ArchiveImport::scan() {
    std::error_code ec;
    // The listing below turns a failure into an empty list, which would be reported as an archive
    // without schools; this probe catches an unreadable archive first and keeps the system's
    // reason.
    fs::directory_iterator probe(archive_, ec);
    if (ec)
        return fail(fmt::format("Не прочитать каталог: {}", fs_text(ec)));
    for (const NamedPath& city :
         list_named_subfolders(archive_).value_or(std::vector<NamedPath>{})) {
        if (is_set_aside_name(city.name))
            continue;  // an archive that is a catalog folder keeps its set-aside files there
        auto entries = fileio::sorted_entries(city.path);
        if (!entries)
            continue;
        for (const fs::path& e : *entries) {
            if (!is_folder(e))
                continue;
            const std::string name = file_name_text(e);
            // "School 5_12_345" gives the title "School 5", city id 12 and organisation id 345; a
            // folder whose name does not parse is no school and is left alone.
            if (auto ids = parse_title_with_ids(name))
                schools_.push_back(ArchiveSchool{city.name, e, name, ids->first, ids->second});
        }
    }
    if (schools_.empty())
        return fail(
            std::string("В архиве нет каталогов вида «Организация_город_id_организация_id»."));
    return {};
}

// The total is taken from the tree as it stands before sorting: one for each loose photo, and one
// plus its *.jpg entries for each folder. A school with 2 loose photos and one teacher folder of 3
// gives 2 + 1 + 3 = 6.
void ArchiveImport::count_total() {
    for (const ArchiveSchool& s : schools_) {
        auto entries = fileio::sorted_entries(s.path);
        if (!entries)
            continue;
        std::error_code ec;
        for (const fs::path& e : *entries) {
            const fs::file_status st = fs::symlink_status(e, ec);
            if (fs::is_regular_file(st) && has_jpg_extension(file_name_text(e))) {
                ++total_;
            } else if (is_folder(e)) {
                total_ += 1 + list_jpg_entries(e).value_or(std::vector<fs::path>{}).size();
            }
        }
    }
}

// Files each loose photo under the teacher its name spells: a folder already carrying this
// school's id and that name wins, otherwise one named after the teacher alone is used, and made if
// absent. Photos named with fewer than three words stay where they are, and as the upload looks
// only inside teacher folders, they are not sent.
void ArchiveImport::sort_loose_photos() {
    for (const ArchiveSchool& s : schools_) {
        for (const fs::path& photo : list_jpg_files(s.path).value_or(std::vector<fs::path>{})) {
            const std::string file_name = file_name_text(photo);
            const auto name = fio_from_photo_name(stem_text(file_name));
            if (!name) {
                tick();
                continue;
            }
            std::optional<fs::path> folder;
            const std::string key = normalize_name(*name);
            for (const NamedPath& sub :
                 list_named_subfolders(s.path).value_or(std::vector<NamedPath>{})) {
                auto ids = parse_title_with_ids(sub.name);
                if (ids && ids->first == s.org_id && normalize_name(ids->title) == key) {
                    folder = sub.path;
                    break;
                }
            }
            if (!folder) {
                // Two photos of one teacher arrive at the same path here, so the second finds the
                // folder the first one made.
                folder = s.path / safe_component(*name).value_or(disk_folder_name(*name));
                std::error_code ec;
                // symlink_status sees even a dangling link as an existing entry, so no folder is
                // attempted in its place.
                if (!fs::exists(fs::symlink_status(*folder, ec)))
                    fs::create_directory(*folder, ec);  // a failure shows at the move
            }
            // Starts as an error, so that a target that is a file or a link, or was never made, is
            // reported below like a failed move.
            std::error_code ec = std::make_error_code(std::errc::not_a_directory);
            if (is_real_folder(*folder))
                ec = platform::move_no_replace(photo, *folder / photo.filename());
            if (ec) {
                sender_.log(
                    fmt::format("Не удалось перенести {}: {}", photo.string(), fs_text(ec)));
            }
            tick();
        }
    }
}

// Sends each teacher's name once per school, then matches the returned elements to folders to
// learn the ids. A folder with ids and a bare one of the same teacher count once, and only the
// first in the listing can be renamed.
Result<void, std::string> ArchiveImport::create_teachers() {
    json tree = json::object();
    std::vector<ArchiveTeacherDir> dirs;
    for (const ArchiveSchool& s : schools_) {
        auto subs = list_named_subfolders(s.path);
        if (!subs || subs->empty())
            continue;
        std::set<std::string> seen;
        json names = json::array();
        for (const NamedPath& sub : *subs) {
            const std::string name = title_of(sub.name);
            std::string key = normalize_name(name);
            if (!seen.insert(key).second)
                continue;
            names.push_back(name);
            dirs.push_back(ArchiveTeacherDir{s.path, std::move(key), sub.path});
        }
        tree[s.city_name][s.name] = std::move(names);
        tick();
    }
    if (dirs.empty())
        return {};

    const json body = {{"teachers", tree}};
    // The replace handler swaps invalid UTF-8 for U+FFFD, where dump would throw by default.
    auto reply = client_.request("POST", "create_teachers_batch",
                                 body.dump(-1, ' ', false, json::error_handler_t::replace));
    if (!reply)
        return fail(fmt::format("Создание учителей не удалось: {}", reply.error().top()));
    const std::vector<CreatedTeacher> created = parse_created_teachers(*reply);
    for (const CreatedTeacher& t : created) {
        const std::string key = normalize_name(t.fio);
        // The pointers lead into dirs, which no longer grows at this point. A match on name,
        // school and city ends the search; failing that, the first match on name and school is
        // used, as when the service spells the city differently.
        const ArchiveTeacherDir* school_match = nullptr;
        const ArchiveTeacherDir* full_match = nullptr;
        for (const ArchiveTeacherDir& d : dirs) {
            if (d.key != key)
                continue;
            const std::string school_name = file_name_text(d.school_path);
            const bool school_ok =
                normalize_name(title_of(school_name)) == normalize_name(t.org_title) ||
                school_name.starts_with(t.org_title);
            if (!school_ok)
                continue;
            if (school_match == nullptr)
                school_match = &d;
            const std::string city_name = file_name_text(d.school_path.parent_path());
            if (city_name.empty() || normalize_name(city_name) == normalize_name(t.city_title)) {
                full_match = &d;
                break;
            }
        }
        const ArchiveTeacherDir* chosen = full_match != nullptr ? full_match : school_match;
        // An element without the service's ids names no teacher: a folder renamed after it
        // would carry zeros into every later upload.
        if (chosen == nullptr || t.id_org == 0 || t.id_sotr == 0)
            continue;
        // try_emplace keeps the first pair, so later teachers of this school cannot change the ids
        // its photos are sent with.
        school_ids_.try_emplace(chosen->school_path, t.id_city, t.id_org);
        rename_teacher(*chosen, t);
    }
    teachers_ = created.size();
    sender_.log(fmt::format("Учителя на сервере: создано/найдено — {}.", created.size()));
    return {};
}

// Gives the folder the name the upload needs in order to take it. A free name is a plain move, an
// existing folder is merged into, and a file or link under that name stops the rename.
void ArchiveImport::rename_teacher(const ArchiveTeacherDir& dir, const CreatedTeacher& t) {
    const fs::path target = dir.school_path / folder_name_with_ids(t.fio, t.id_org, t.id_sotr);
    if (target == dir.path)
        return;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(target, ec);
    if (!fs::exists(st)) {
        platform::move_no_replace(dir.path, target);  // a failure keeps the old name
        return;
    }
    if (!fs::is_directory(st)) {
        sender_.log(fmt::format("Папка {} не переименована: {} уже занято и это не папка.",
                                dir.path.string(), file_name_text(target)));
        return;
    }
    // The folder of that name exists: what it lacks moves in, what it has stays behind.
    for (const fs::path& e : fileio::sorted_entries(dir.path).value_or(std::vector<fs::path>{}))
        platform::move_no_replace(e, target / e.filename());
    fs::remove(dir.path, ec);  // only when empty
}

}  // namespace

// A reply that is no array counts as an empty list. A missing hash stays unset and a missing size
// is 0, so an entry without a size cannot pass for a larger copy of a photo.
std::vector<ServerTeacherPhoto> parse_getsotrph_reply(const json& reply) {
    std::vector<ServerTeacherPhoto> out;
    if (!reply.is_array())
        return out;
    for (const json& e : reply) {
        if (!e.is_object())
            continue;
        auto id = e.find("photo_id");
        if (id == e.end() || !non_negative(*id))
            continue;
        ServerTeacherPhoto p;
        p.photo_id = *non_negative(*id);
        if (auto it = e.find("ihash"); it != e.end() && it->is_string())
            p.ihash = it->get<std::string>();
        if (auto it = e.find("hash"); it != e.end() && it->is_string())
            p.hash = it->get<std::string>();
        p.width = id_member(e, "width");
        p.height = id_member(e, "height");
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<CreatedTeacher> parse_created_teachers(const json& reply) {
    std::vector<CreatedTeacher> out;
    if (!reply.is_object())
        return out;
    auto result = reply.find("result");
    if (result == reply.end() || !(result->is_array() || result->is_object()))
        return out;
    // An element that is no object still yields a blank entry: its zero ids make create_teachers
    // skip it, yet it counts among the returned teachers.
    for (const json& e : *result) {
        CreatedTeacher t;
        if (e.is_object()) {
            t.fio = kev::json::text_member(e, "fio");
            t.city_title = kev::json::text_member(e, "city_title");
            t.org_title = kev::json::text_member(e, "org_title");
            t.id_city = id_member(e, "id_city");
            t.id_org = id_member(e, "id_org");
            t.id_sotr = id_member(e, "id_sotr");
        }
        out.push_back(std::move(t));
    }
    return out;
}

// "ivanov__IVAN-petrovich 2" gives "Ivanov Ivan Petrovich": runs of separators make no empty
// words, and what follows the third word is dropped.
std::optional<std::string> fio_from_photo_name(std::string_view stem) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(stem.data(), static_cast<int32_t>(stem.size())));
    std::vector<icu::UnicodeString> words;
    icu::UnicodeString word;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        if (is_word_break(c)) {
            if (!word.isEmpty())
                words.push_back(word);
            word.remove();
        } else {
            word.append(c);
        }
        i = text.moveIndex32(i, 1);
    }
    if (!word.isEmpty())
        words.push_back(word);
    if (words.size() < 3)
        return std::nullopt;
    std::string out;
    for (std::size_t k = 0; k < 3; ++k) {
        // The cut is made by code point, so a letter held as two UTF-16 units stays whole.
        const int32_t first = words[k].moveIndex32(0, 1);
        icu::UnicodeString head = words[k].tempSubString(0, first);
        icu::UnicodeString rest = words[k].tempSubString(first);
        if (k > 0)
            out += ' ';
        out += utf8(head.toUpper()) + utf8(rest.toLower());
    }
    return out;
}

void import_teachers_archive(const api::ApiClient& client, const fs::path& archive,
                             const OpSender& sender) {
    auto result = ArchiveImport(client, archive, sender).run();
    if (result)
        sender.done_ok(std::move(result).value());
    else
        sender.done_err(std::move(result).error());
}

}  // namespace kev::ops::catalog
