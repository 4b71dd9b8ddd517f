// gzip (RFC 1952) in one member: level 6, modification time 0, OS byte 255, no name.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace kev::gzip {

Result<std::string> compress(std::string_view data);
// Decompresses exactly one gzip member; trailing bytes or a bad CRC are errors.
Result<std::string> decompress(std::string_view data);

}  // namespace kev::gzip
