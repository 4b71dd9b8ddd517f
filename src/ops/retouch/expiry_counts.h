// How often a frame's retouch result expired on the service, counted per order: camera names
// repeat across orders, and a loss of IMG_0001 in one order says nothing of IMG_0001 in
// another. The count lies in the order's own store folder (retouch_pending.d/{album id}/), as
// kevrolin-retouch-expired.json in the form the base folder's file had; it only grows, and
// survives the order's last job. Earlier versions kept one such file for the whole base
// folder: it is read, never written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace kev::ops::retouch {

inline constexpr const char* EXPIRED_COUNTS_NAME = "kevrolin-retouch-expired.json";

// The job id's resend number of each frame name (imagehash): the order's own count on top of
// the base folder's old one, so that no id an earlier version sent, nor one whose result is
// gone, is given again.
std::map<std::string, std::uint64_t> frame_resends(const std::filesystem::path& store_dir,
                                                   const std::filesystem::path& base_dir);

struct CountedExpiry {
    std::uint64_t losses = 0;   // the frame's losses in this order, this one included
    std::uint64_t resends = 0;  // the resend number of its next job id
};

// Counts one more expiry of the order's frame. Its losses start from the order's count; a
// frame the order has no count of starts from the base folder's old count only when the
// order's own record of frames left to the studio names it (the one sign that those losses
// were this order's), else from none. frame_folder: the order's album/jpg. A failed write is
// ignored.
CountedExpiry count_expiry(const std::filesystem::path& store_dir,
                           const std::filesystem::path& base_dir,
                           const std::filesystem::path& frame_folder, const std::string& name);

}  // namespace kev::ops::retouch
