/*
 * Writes and reads the JSON record that ties exported pages to the layouts they were rendered
 * from, and uses it to refuse outdated pages. export_record_text turns stems and digests into the
 * text, and read_record takes the same shape back through read_record_section.
 * stale_layouts_refusal hashes the layouts as they are now and compares them with the recorded
 * digests, so a changed file time alone does not matter.
 */
#include "ops/layouts/export_record.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ops/layouts/sla_scan.h"
#include "util/digest.h"
#include "util/file_io.h"
#include "util/json.h"
#include "util/text.h"

namespace kev::ops::layouts {

namespace fs = std::filesystem;

namespace {

// Nothing when there is no record or it does not read: then no layout counts as exported.
std::optional<ExportRecord> read_record(const fs::path& to_print) {
    ExportRecord out;
    const auto layouts = read_record_section(to_print, "layouts");
    if (!layouts)
        return std::nullopt;
    for (const auto& [stem, mark] : layouts->items()) {
        // An entry without a text digest is left out rather than failing the whole record; its
        // layout then counts as not exported.
        if (mark.is_object() && mark.contains("sha256") && mark["sha256"].is_string())
            out.emplace(stem, mark["sha256"].get<std::string>());
    }
    return out;
}

std::string record_missing_text(const fs::path& to_print) {
    std::error_code ec;
    // The link itself is tested, not its target: a record that is a dangling link is reported as
    // unreadable, not as absent.
    const bool there = fs::exists(fs::symlink_status(to_print / EXPORT_RECORD_NAME, ec));
    return fmt::format(
        "{} album\\to_print\\{} — не видно, от каких макетов страницы; сначала выполните "
        "«Экспорт альбомов в JPG».\n",
        there ? "не читается запись последнего экспорта" : "нет записи последнего экспорта",
        EXPORT_RECORD_NAME);
}

}  // namespace

std::optional<nlohmann::json> read_record_section(const fs::path& to_print, const char* key) {
    auto bytes = fileio::read_file(to_print / EXPORT_RECORD_NAME);
    if (!bytes)
        return std::nullopt;
    auto doc = kev::json::parse(*bytes);
    if (!doc || !doc->is_object())
        return std::nullopt;
    const auto section = doc->find(key);
    if (section == doc->end() || !section->is_object())
        return std::nullopt;
    return std::move(*section);
}

// Recorded and current digests must be made the same way, or every layout would look changed.
std::string layout_digest(const std::string& bytes) {
    return digest::sha256_hex(bytes);
}

// Gives {"layouts":{"<stem>":{"sha256":"<hex>"}}}; an empty record still has an empty "layouts"
// object, which reads back as a record without layouts.
std::string export_record_text(const ExportRecord& record) {
    nlohmann::json layouts = nlohmann::json::object();
    for (const auto& [stem, sha] : record)
        layouts[text::utf8_lossy(stem)] = {{"sha256", sha}};
    return kev::json::dump_compact(nlohmann::json{{"layouts", layouts}});
}

std::optional<std::string> stale_layouts_refusal(const fs::path& album,
                                                 const std::vector<std::string>& folders) {
    std::map<std::string, fs::path> current;
    for (auto& sla : layouts_to_export(album / "albumlayouts"))
        current.emplace(sla.stem().string(), sla);
    std::vector<std::string> lines;
    // The outer optional tells whether the record was looked up, the inner one whether it could be
    // read. It is thus read at most once, and not at all when none of the folders has a layout.
    std::optional<std::optional<ExportRecord>> read;
    for (const auto& folder : folders) {
        const auto layout = current.find(folder);
        if (layout == current.end())
            continue;
        if (!read)
            read = read_record(album / "to_print");
        // Without the record no page can be matched to its layout: that is what the user is
        // told, not that every layout changed.
        if (!*read)
            return record_missing_text(album / "to_print");
        const auto& record = **read;
        const auto bytes = fileio::read_file(layout->second);
        const auto made = record.find(folder);
        // A layout passes only if it can be read now, is in the record and has the same digest. An
        // unreadable or unrecorded one gets the same line as a changed one, so doubt leads to
        // refusal.
        if (bytes && made != record.end() && made->second == layout_digest(*bytes))
            continue;
        lines.push_back(fmt::format(
            "{}: макет album\\albumlayouts\\{} изменён после экспорта, страницы в album\\to_print "
            "— от прежнего макета; сначала выполните «Экспорт альбомов в JPG».",
            text::utf8_lossy(folder), text::utf8_lossy(layout->second.filename().string())));
    }
    if (lines.empty())
        return std::nullopt;
    std::string out = "страницы не от текущих макетов:\n";
    for (const auto& line : lines)
        out += line + "\n";
    return out;
}

}  // namespace kev::ops::layouts
