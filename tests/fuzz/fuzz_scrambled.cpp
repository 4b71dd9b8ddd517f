// The scrambled state files (XOR, gzip, JSON), base64 both ways, and gzip on its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/state_files.h"
#include "util/base64.h"
#include "util/gzip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    (void)kev::api::unscramble_to_text(bytes);
    (void)kev::gzip::decompress(bytes);
    if (auto plain = kev::base64::decode(bytes)) {
        if (kev::base64::encode(*plain).size() > bytes.size() + 3)
            __builtin_trap();
    }
    (void)kev::base64::decode_url(bytes);
    // Round trips: what is written reads back byte for byte.
    if (kev::base64::decode(kev::base64::encode(bytes)).value_or("") != bytes)
        __builtin_trap();
    if (kev::base64::decode_url(kev::base64::encode_url(bytes)).value_or("") != bytes)
        __builtin_trap();
    const std::string scrambled = kev::api::scramble_json_text(bytes);
    if (kev::api::unscramble_to_text(scrambled).value_or("") != bytes)
        __builtin_trap();
    return 0;
}
