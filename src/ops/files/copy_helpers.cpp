/*
 * Joins a relative path from the service onto a local folder, matches names against wildcard
 * patterns and settles which extension a copied file gets. Joining and choosing the target work on
 * the path text alone and touch no disk; expanding a pattern is handed to a SourceListing made for
 * that one call, and the copy itself to fileio.
 */
#include "ops/files/copy_helpers.h"

#include <algorithm>

#include "ops/files/source_listing.h"
#include "util/file_io.h"
#include "util/json.h"
#include "util/text.h"

namespace kev::ops::files {

namespace fs = std::filesystem;

std::optional<fs::path> join_server_path(const fs::path& base, std::string_view rel) {
    std::string text(rel);
    std::replace(text.begin(), text.end(), '\\', '/');
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Empty parts are dropped, so leading, doubled and trailing separators change nothing:
    // "\a\..\b//c" keeps b and c and gives base/b/c. An empty rel gives base itself.
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string part = text.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // Judged as the parts are read: "a/../../b" is refused at its second "..", when
            // nothing is left to drop.
            if (parts.empty()) {
                return std::nullopt;
            }
            parts.pop_back();
            continue;
        }
        if (part.find('\0') != std::string::npos || part.find(':') != std::string::npos) {
            return std::nullopt;
        }
        parts.push_back(std::move(part));
    }
    fs::path out = base;
    for (const auto& part : parts) {
        // No part holds a "/", so this appends; a rooted operand would replace base altogether.
        out /= fs::path(part);
    }
    return out;
}

std::vector<fs::path> expand_source_glob(const fs::path& source) {
    return SourceListing().expand(source);
}

bool glob_match(std::string_view pattern, std::string_view name) {
    return glob_match_folded(text::lower_characters(pattern), text::lower_characters(name));
}

namespace {

// The text after the last "." of a file name; none for names like ".hidden" and "..".
std::optional<std::string> extension_of(const fs::path& file) {
    const std::string ext = file.filename().extension().native();
    // A name ending in a bare "." counts as having no extension; "a.tar.gz" gives "gz".
    if (ext.size() <= 1) {
        return std::nullopt;
    }
    std::string bare = ext.substr(1);
    if (!json::is_valid_utf8(bare)) {
        return std::nullopt;
    }
    return bare;
}

}  // namespace

fs::path with_extension(const fs::path& destination, const std::string& ext) {
    fs::path out = destination;
    out.replace_extension(fs::path(ext));
    return out;
}

fs::path copy_target_path(const fs::path& source, const fs::path& destination) {
    // Source "x/IMG_1.CR3" with destination "d/7.jpg" gives "d/7.CR3".
    const auto ext = extension_of(source);
    if (!ext) {
        return destination;
    }
    return with_extension(destination, *ext);
}

Status copy_file_keep_mtime(const fs::path& source, const fs::path& target) {
    return fileio::copy_file_replacing(source, target);
}

}  // namespace kev::ops::files
