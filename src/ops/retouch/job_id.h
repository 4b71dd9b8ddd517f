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

// "{album id}/{file name}#{hash}" for a reserve copy, the hash taken over its size and the
// SHA-256 of its bytes: what a copy of the order keeps whatever it does to file times.
// resends: how often the frame's result has expired on the service before; each expiry gives
// the frame a job of its own, never the one whose result is gone. An unreadable copy hashes as
// empty.
std::string imagehash(std::uint64_t album_id, const std::filesystem::path& reserve_copy,
                      std::uint64_t resends = 0);
// The id earlier versions gave a reserve copy, from its size and last-write time; the service
// is still asked about it for reserve copies whose job the store lost.
std::string legacy_imagehash(std::uint64_t album_id, const std::filesystem::path& reserve_copy);

// Whether the id's hash digits are those of this file: by its bytes (after any number of
// expiries up to a bound) or, for ids of earlier versions, by its size and last-write time.
bool hash_names_file(std::string_view hash_digits, const std::filesystem::path& file);

}  // namespace kev::ops::retouch
