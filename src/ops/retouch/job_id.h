// The job id that names one frame's job on the retouching service and in the pending store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kev::ops::retouch {

// SipHash-1-3 with both keys zero.
std::uint64_t siphash13_zero_key(std::string_view data);

// The 16 hex digits of SipHash-1-3 over (size, mtime seconds) as two little-endian u64.
std::string frame_hash_hex(std::uint64_t size, std::uint64_t mtime_secs);

// "{album id}/{file name}#{hash}" for a reserve copy; unreadable metadata hashes as (0, 0).
std::string imagehash(std::uint64_t album_id, const std::filesystem::path& reserve_copy);

}  // namespace kev::ops::retouch
