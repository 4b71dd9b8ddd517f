// The result files of a done job, written into the order's album/albumlayouts.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ops/engine/op_message.h"

namespace kev::ops::layouts {

inline constexpr std::size_t RESULT_FILE_LIMIT = std::size_t{512} << 20;

// Each entry of the payload's "result" object: a name relative to album/albumlayouts ("\" or
// "/" between folders) and the standard base64 of the gzip-compressed content. An entry is
// written under a temporary name and renamed, replacing a file of that name; no folders are
// made for it. Refused, with a Log line each: names that are empty, hold NUL, ":" (a drive
// or a stream) or ".." anywhere, or begin with "/"; names whose folders are missing or are
// symbolic links; values that are no text, no base64 or no gzip data, or unpack to more than
// `limit` bytes; failed writes. Entries go in name order (byte order), so of two names that
// lead to the same file the later one is kept. Returns the names written ("/" form), in that
// order.
std::vector<std::string> write_result_files(const std::filesystem::path& order_folder,
                                            std::string_view payload, const OpSender& sender,
                                            std::size_t limit = RESULT_FILE_LIMIT);

// RFC 1952, one member, at most `limit` bytes out.
struct Gunzipped {
    bool ok = false;
    bool too_large = false;
    std::string bytes;
};
Gunzipped gunzip_limited(std::string_view data, std::size_t limit);

}  // namespace kev::ops::layouts
