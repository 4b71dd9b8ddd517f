/*
 * Finds a layout's page count and picture names in its text, picks the layouts of a folder, and
 * checks which pictures are absent from disk. The text is scanned by plain string search without
 * an XML parser, so tag bounds and escapes are worked out here. The facts read from a layout go on
 * to the missing-picture check, which needs that same layout's path to resolve relative names. No
 * state is kept between calls.
 */
#include "ops/layouts/sla_scan.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <system_error>

#include "util/file_io.h"

namespace kev::ops::layouts {

namespace fs = std::filesystem;

namespace {

// The lead byte carries the high bits and each following byte six more: U+0416 becomes 0xD0 0x96.
// A value of 0x110000 or above appends nothing.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x110000) {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Where no known escape is found, only the '&' is copied and the scan goes on with the next
// character, so the text after it is kept and may itself hold an escape.
std::string unescaped(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        const std::size_t semi = v[i] == '&' ? v.find(';', i) : std::string_view::npos;
        if (semi == std::string_view::npos) {
            out += v[i];
            continue;
        }
        const std::string_view name = v.substr(i + 1, semi - i - 1);
        if (name == "amp")
            out += '&';
        else if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            std::uint32_t cp = 0;
            bool ok = name.size() > (hex ? 2u : 1u);
            for (char c : name.substr(hex ? 2 : 1)) {
                int d = -1;
                if (c >= '0' && c <= '9')
                    d = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    d = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    d = c - 'A' + 10;
                // Tested before the multiplication: cp is then at most 0x10FFFF, and sixteen times
                // that plus a digit still fits 32 bits, however long the number. "&#x41;" gives 4,
                // then 4 * 16 + 1 = 65, the letter A.
                if (d < 0 || cp > 0x10FFFF) {
                    ok = false;
                    break;
                }
                cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
            }
            if (!ok) {
                out += v[i];
                continue;
            }
            append_utf8(out, cp);
        } else {
            out += v[i];
            continue;
        }
        i = semi;
    }
    return out;
}

// Folds only the ASCII capitals of name, so prefix must be given in lower case.
bool starts_with_folded(std::string_view name, std::string_view prefix) {
    if (name.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

}  // namespace

SlaFacts read_sla_facts(std::string_view sla) {
    SlaFacts facts;
    // The space after PAGE keeps tags such as <PAGEOBJECT out of the count.
    for (std::size_t at = sla.find("<PAGE "); at != std::string_view::npos;
         at = sla.find("<PAGE ", at + 1))
        ++facts.pages;
    std::set<std::string> seen;
    constexpr std::string_view key = " PFILE=\"";
    for (std::size_t at = sla.find(key); at != std::string_view::npos; at = sla.find(key, at + 1)) {
        const std::size_t from = at + key.size();
        const std::size_t end = sla.find('"', from);
        // With no quote left in the text, no later value could be closed either.
        if (end == std::string_view::npos)
            break;
        // A picture kept inside the layout needs no file (the name is where it came from).
        const std::size_t open = sla.rfind('<', at);
        // Starts at the closing quote, so a '>' inside the file name does not end the tag early.
        // The slice from open to here covers attributes on both sides of PFILE.
        const std::size_t close = sla.find('>', end);
        if (open != std::string_view::npos && close != std::string_view::npos &&
            sla.substr(open, close - open).find(" isInlineImage=\"1\"") != std::string_view::npos)
            continue;
        std::string picture = unescaped(sla.substr(from, end - from));
        // Names are compared after unescaping, so "a&amp;b" and "a&#38;b" count as one. The set
        // takes a copy, which leaves picture free to be moved.
        if (!picture.empty() && seen.insert(picture).second)
            facts.pictures.push_back(std::move(picture));
    }
    return facts;
}

std::vector<fs::path> layouts_to_export(const fs::path& layouts_dir) {
    std::vector<fs::path> out;
    auto entries = fileio::sorted_entries(layouts_dir);
    if (!entries)
        return out;
    for (auto& e : *entries) {
        const std::string name = e.filename().string();
        std::error_code ec;
        // The length test also keeps size() - 4 from wrapping around. With an error_code, status
        // does not throw, and an entry it can't examine is passed over.
        if (name.size() < 5 || !starts_with_folded(name.substr(name.size() - 4), ".sla") ||
            !fs::is_regular_file(fs::status(e, ec)))
            continue;
        if (starts_with_folded(name, "template") || starts_with_folded(name, "vin") ||
            starts_with_folded(name, "grid"))
            continue;
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<fs::path> missing_pictures(const fs::path& sla_file, const SlaFacts& facts) {
    std::vector<fs::path> missing;
    for (const auto& picture : facts.pictures) {
        // Scribus on Windows writes "\" between folders.
        std::string name = picture;
        std::replace(name.begin(), name.end(), '\\', '/');
        fs::path p(name);
        if (p.is_relative())
            p = sla_file.parent_path() / p;
        std::error_code ec;
        // Tests the path as joined; only the reported one is normalized: "../img/a.png" for
        // /jobs/x/a.sla is listed as /jobs/img/a.png.
        if (!fs::is_regular_file(fs::status(p, ec)))
            missing.push_back(p.lexically_normal());
    }
    return missing;
}

}  // namespace kev::ops::layouts
