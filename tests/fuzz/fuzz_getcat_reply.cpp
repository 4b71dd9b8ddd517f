// The service's catalog reply: the streaming reader must take and refuse what the JSON
// library's event parser does (but for a NUL byte after the value, which both refuse here), with
// the same records, however the text arrives in pieces. The first byte chooses the size of the
// pieces.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "ops/catalog/getcat_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kev::ops::catalog::GetcatRead;
    if (size == 0)
        return 0;
    const std::size_t block = 1 + data[0] % 16;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::istringstream in(text);
    const GetcatRead fast = kev::ops::catalog::read_getcat_reply(in, block);
    const GetcatRead library = kev::ops::catalog::read_getcat_reply_with_library(text);
    if (fast.kind != library.kind || !(fast.catalog == library.catalog))
        __builtin_trap();
    if (fast.kind != GetcatRead::Kind::NotJson && fast.text != library.text)
        __builtin_trap();
    return 0;
}
