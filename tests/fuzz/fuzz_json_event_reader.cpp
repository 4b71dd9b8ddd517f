// The toolkit's streaming reader of large replies: the same events and the same verdict as the
// JSON library's event parser (which alone takes a NUL byte for the end of the text) on every
// input, however it arrives in pieces. The first byte chooses the size of the pieces.
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/json/event_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t block = 1 + data[0] % 16;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto fast = kev::json::test::read_streaming(text, block);
    const auto library = kev::json::test::read_with_library(text);
    if (fast.refused != library.refused || fast.events != library.events)
        __builtin_trap();
    return 0;
}
