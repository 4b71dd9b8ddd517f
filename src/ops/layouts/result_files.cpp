#include "ops/layouts/result_files.h"

#include <zlib.h>

#include <map>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "ops/layouts/job_event.h"
#include "util/base64.h"
#include "util/file_io.h"

namespace kev::ops::layouts {

namespace fs = std::filesystem;

namespace {

// Why a name may not be written, or nothing when it stays inside the folder.
std::optional<std::string> unsafe_name(const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos || name.find(':') != std::string::npos)
        return "недопустимое имя файла";
    if (name.find("..") != std::string::npos || name.front() == '/')
        return "путь ведёт за пределы album\\albumlayouts";
    return std::nullopt;
}

// Why the folders of a name cannot take the file: each must exist and be a real folder.
std::optional<std::string> unusable_parents(const fs::path& folder, const std::string& name) {
    fs::path at = folder;
    const fs::path relative(name);
    for (auto it = relative.begin(); it != relative.end();) {
        const fs::path part = *it;
        if (++it == relative.end())
            break;  // the file itself
        if (part.empty() || part == ".")
            continue;
        at /= part;
        std::error_code ec;
        const auto st = fs::symlink_status(at, ec);
        if (fs::is_symlink(st))
            return fmt::format("папка {} — символическая ссылка", part.string());
        if (ec || !fs::is_directory(st))
            return fmt::format("нет папки {}", part.string());
    }
    return std::nullopt;
}

}  // namespace

Gunzipped gunzip_limited(std::string_view data, std::size_t limit) {
    Gunzipped out;
    z_stream s{};
    if (inflateInit2(&s, 15 + 16) != Z_OK)
        return out;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    char buf[1 << 16];
    int rc = Z_OK;
    while (rc == Z_OK) {
        s.next_out = reinterpret_cast<Bytef*>(buf);
        s.avail_out = sizeof buf;
        rc = inflate(&s, Z_NO_FLUSH);
        const std::size_t got = sizeof buf - s.avail_out;
        if (out.bytes.size() + got > limit) {
            out.too_large = true;
            break;
        }
        out.bytes.append(buf, got);
        if (rc == Z_BUF_ERROR && s.avail_in == 0)
            break;  // cut short
    }
    out.ok = rc == Z_STREAM_END && s.avail_in == 0 && !out.too_large;
    inflateEnd(&s);
    if (!out.ok)
        out.bytes.clear();
    return out;
}

std::vector<std::string> write_result_files(const fs::path& order_folder, std::string_view payload,
                                            const OpSender& sender, std::size_t limit) {
    const fs::path folder = order_folder / "album" / "albumlayouts";
    std::error_code ec;
    fs::create_directories(folder, ec);  // a failure shows in the writes

    std::map<std::string, std::string> written;     // entry name → file name
    std::map<std::string, std::string> written_by;  // file name → entry name
    const auto refuse = [&](const std::string& entry, const std::string& why) {
        sender.log(fmt::format("Файл результата «{}» пропущен: {}.", entry, why));
    };
    for_each_result_entry(
        payload, [&](const std::string& entry, const std::optional<std::string>& value) {
            std::string name = entry;
            for (char& c : name) {
                if (c == '\\')
                    c = '/';
            }
            if (const auto why = unsafe_name(name))
                return refuse(entry, *why);
            if (const auto by = written_by.find(name); by != written_by.end() && entry < by->second)
                return;  // a later name in byte order has this file already
            if (!value)
                return refuse(entry, "содержимое не текст");
            auto packed = base64::decode(*value);
            if (!packed)
                return refuse(entry, "содержимое не в base64");
            Gunzipped content = gunzip_limited(*packed, limit);
            packed->clear();
            packed->shrink_to_fit();
            if (content.too_large)
                return refuse(entry, fmt::format("распакованный файл больше {} МиБ", limit >> 20));
            if (!content.ok)
                return refuse(entry, "содержимое не в gzip");
            if (const auto why = unusable_parents(folder, name))
                return refuse(entry, *why);
            const auto status = fileio::write_file_atomic(folder / name, content.bytes);
            if (!status)
                return refuse(entry, fmt::format("не записан: {}", status.error().full()));
            if (const auto by = written_by.find(name); by != written_by.end())
                written.erase(by->second);
            written[entry] = name;
            written_by[name] = entry;
        });
    std::vector<std::string> names;
    names.reserve(written.size());
    for (const auto& [entry, name] : written)
        names.push_back(name);
    return names;
}

}  // namespace kev::ops::layouts
