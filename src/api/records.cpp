/*
 * Converts the service's album and tariff records from JSON into structs, and keeps an album's
 * details in the album.info file of its folder. The record readers list their keys as Field
 * entries whose lambdas write into a local struct, which is returned only if read_record accepts
 * the whole value. The functions that start from text parse it with repeated keys marked, so that
 * the readers can refuse them. lookup_quota works on raw JSON instead and answers with what is
 * left of a quota.
 */
#include "api/records.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "api/record_reader.h"
#include "util/file_io.h"
#include "util/json.h"

namespace kev::api {

using detail::Field;
using nlohmann::json;

namespace {

// The order of the entries counts as well as their names, since the array form is read by
// position: [10, 3] gives a limit of 10 and 3 used.
Result<QuotaKind> quota_kind_from_json(const json& value) {
    QuotaKind q;
    std::vector<Field> fields = {
        {"limit",
         [&](const json& v) -> Status {
             // Null is a valid limit and empties the optional; read_i64 would refuse it. A missing
             // key never reaches this reader.
             if (v.is_null()) {
                 q.limit.reset();
                 return ok_status();
             }
             std::int64_t n = 0;
             if (auto st = detail::read_i64(v, n); !st)
                 return st;
             q.limit = n;
             return ok_status();
         }},
        {"used", [&](const json& v) { return detail::read_i64(v, q.used); }},
    };
    if (auto st = detail::read_record(value, fields); !st)
        return fail(st.error());
    return q;
}

// Unlike a record, the map has no array form, because its keys are data and not known beforehand.
Status read_quota_map(const json& v, std::map<std::string, QuotaKind>& out) {
    if (!v.is_object()) {
        return fail(fmt::format("invalid type: {}, expected a map", v.type_name()));
    }
    if (kev::json::has_duplicate_mark(v))
        return fail("duplicate key in the quota map");
    // Filled aside and moved over at the end, so a bad entry leaves out as it was.
    std::map<std::string, QuotaKind> m;
    for (const auto& [kind, item] : v.items()) {
        auto q = quota_kind_from_json(item);
        if (!q)
            return fail(Error(q.error()).context(fmt::format("quota `{}`", kind)));
        m.emplace(kind, std::move(q.value()));
    }
    out = std::move(m);
    return ok_status();
}

}  // namespace

// The array form follows the order of this list, so a new field belongs at its end; put in the
// middle, it would shift the ones after it.
Result<Album> album_from_json(const json& value) {
    Album a;
    std::vector<Field> fields = {
        {"id", [&](const json& v) { return detail::read_u64(v, a.id); }},
        {"title", [&](const json& v) { return detail::read_text(v, a.title); }},
        {"org_name", [&](const json& v) { return detail::read_text(v, a.org_name); }},
        {"org_address", [&](const json& v) { return detail::read_text(v, a.org_address); }},
        {"album_title", [&](const json& v) { return detail::read_text(v, a.album_title); }},
        {"status", [&](const json& v) { return detail::read_text(v, a.status); }},
        {"id_status", [&](const json& v) { return detail::read_u64(v, a.id_status); }},
        {"city_id", [&](const json& v) { return detail::read_u64(v, a.city_id); }},
        {"org_id", [&](const json& v) { return detail::read_u64(v, a.org_id); }},
        {"start_date",
         [&](const json& v) {
             // Null becomes an empty text and a number its digits, where read_text would refuse
             // both. This reader cannot fail, so the lambda supplies the status itself.
             detail::read_any_text(v, a.start_date, "");
             return ok_status();
         }},
    };
    if (auto st = detail::read_record(value, fields); !st)
        return fail(st.error());
    return a;
}

Result<Tariff> tariff_from_json(const json& value) {
    Tariff t;
    // The inner lambda refers to the member of t that was passed in, not to the helper's
    // parameter, so it stays valid after int_field returns. It must not outlive t.
    auto int_field = [](const char* key, std::int64_t& out) {
        return Field{key, [&out](const json& v) { return detail::read_i64(v, out); }};
    };
    std::vector<Field> fields = {
        {"title", [&](const json& v) { return detail::read_text(v, t.title); }},
        {"price",
         [&](const json& v) {
             // The price may come as 5 or as "5" and gives the same text; null gives "0". If the
             // key is missing, the struct's own default stays.
             detail::read_any_text(v, t.price, "0");
             return ok_status();
         }},
        int_field("uch_make", t.uch_make),
        int_field("aicrop", t.aicrop),
        int_field("ailr", t.ailr),
        int_field("retouch_access", t.retouch_access),
        int_field("uch_cat", t.uch_cat),
        int_field("active", t.active),
        int_field("isdemo", t.isdemo),
        {"ua_pay_sum",
         [&](const json& v) {
             detail::read_any_text(v, t.ua_pay_sum, "0");
             return ok_status();
         }},
        int_field("pay_sum", t.pay_sum),
        int_field("pay_need", t.pay_need),
        int_field("isfree", t.isfree),
        {"quota", [&](const json& v) { return read_quota_map(v, t.quota); }},
    };
    if (auto st = detail::read_record(value, fields); !st)
        return fail(st.error());
    return t;
}

// Repeated keys have to be marked during parsing, as the finished object no longer shows them.
Result<Album> album_from_json_text(std::string_view text) {
    auto v = kev::json::parse_marking_duplicates(text);
    if (!v)
        return fail(v.error());
    return album_from_json(*v);
}

Result<Tariff> tariff_from_json_text(std::string_view text) {
    auto v = kev::json::parse_marking_duplicates(text);
    if (!v)
        return fail(v.error());
    return tariff_from_json(*v);
}

// Both sums get the text that a null gives in tariff_from_json, so users of a default tariff find
// a number there too.
Tariff default_tariff() {
    Tariff t;
    t.price = "0";
    t.ua_pay_sum = "0";
    return t;
}

// The error of a failed read is dropped here; a caller that wants to report it must look at the
// Result first.
Tariff tariff_or_default(const Result<Tariff>& read) {
    return read ? *read : default_tariff();
}

// The doubled braces are fmt's way of writing a single one. quote takes care of the text values,
// while the numbers go in bare because read_u64 refuses strings. album_from_json must know any key
// that is added here, or it is skipped on reading.
std::string album_info_text(const Album& a) {
    // Field order, not sorted: older readers and the service's tools expect this layout.
    using kev::json::quote;
    return fmt::format(
        "{{\"id\":{},\"title\":{},\"org_name\":{},\"org_address\":{},\"album_title\":{},"
        "\"status\":{},\"id_status\":{},\"city_id\":{},\"org_id\":{},\"start_date\":{}}}",
        a.id, quote(a.title), quote(a.org_name), quote(a.org_address), quote(a.album_title),
        quote(a.status), a.id_status, a.city_id, a.org_id, quote(a.start_date));
}

namespace {

// A folder or file the account may not read is there all the same: called missing, it would
// send the studio looking for a file that stands where it always stood.
bool closed_to_this_account(const std::filesystem::path& file) {
    // Tries a real open instead of studying permission bits, so folder rights on the way to the
    // file count as well. The descriptor is needed only for the answer and is closed at once.
    const auto opened = fileio::open_regular_for_reading(file);
    if (opened) {
        ::close(*opened);
        return false;
    }
    return opened.error() == EACCES || opened.error() == EPERM;
}

}  // namespace

Result<Album> read_album_info(const std::filesystem::path& dir) {
    const auto path = dir / "album.info";
    auto text = fileio::read_file(path);
    if (text && !kev::json::is_valid_utf8(*text)) {
        text = fail("stream did not contain valid UTF-8");
    }
    // Asked only after the reading has failed, and ahead of the branch below, which words the
    // failure as a missing file.
    if (!text && closed_to_this_account(path)) {
        return fail(Error(text.error())
                        .context(fmt::format("нет прав на чтение {}: папка заказа или album.info "
                                             "закрыты для этой учётной записи",
                                             path.string())));
    }
    if (!text) {
        return fail(
            Error(text.error()).context(fmt::format("в каталоге нет файла {}", path.string())));
    }
    auto album = album_from_json_text(*text);
    if (!album) {
        return fail(
            Error(album.error()).context("album.info повреждён или в формате старой версии"));
    }
    // An id of 0 counts as none, so a caller that gets an Album from here has a nonzero id.
    if (album->id == 0)
        return fail("в album.info нет ID альбома");
    return album;
}

Status write_album_info(const std::filesystem::path& dir, const Album& album) {
    std::error_code ec;
    // Makes missing parent folders too; a folder that already exists is no error.
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return fail(fmt::format("{}: {}", dir.string(), ec.message()));
    // A replaced file is never left half-written: the old one stays until the new one is whole.
    return fileio::write_file_atomic(dir / "album.info", album_info_text(album));
}

// Nothing means that no limit could be read: no object, no such kind, or a limit that is missing,
// null or no integer. Zero means that the quota is used up, so callers must keep the two apart.
std::optional<std::uint64_t> lookup_quota(const json& quota_object, const std::string& kind) {
    if (!quota_object.is_object())
        return std::nullopt;
    auto it = quota_object.find(kind);
    if (it == quota_object.end() || !it->is_object())
        return std::nullopt;
    auto as_i64 = [](const json& o, const char* key) -> std::optional<std::int64_t> {
        auto m = o.find(key);
        if (m == o.end())
            return std::nullopt;
        // Unsigned values are taken first, because is_number_integer is true for them as well and
        // a value above INT64_MAX would not fit the signed type.
        if (m->is_number_unsigned()) {
            const auto u = m->get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(INT64_MAX))
                return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        if (m->is_number_integer())
            return m->get<std::int64_t>();
        return std::nullopt;
    };
    const auto limit = as_i64(*it, "limit");
    if (!limit)
        return std::nullopt;
    const std::int64_t used = as_i64(*it, "used").value_or(0);
    // Computed in 128 bits: limit − used can leave the 64-bit range with a negative used.
    const __int128 free = static_cast<__int128>(*limit) - used;
    // A limit of 10 with 12 used gives 0 and not a negative number; with 3 used it gives 7.
    if (free <= 0)
        return 0;
    // The largest difference, INT64_MAX minus INT64_MIN, is 2^64 − 1, which just fits the result
    // type.
    return static_cast<std::uint64_t>(free);
}

}  // namespace kev::api
