// The catalog's own files (school manifests and the journal): the hand-written reader must
// agree with the second reader built on the JSON library's parser events on every input, and
// what it reads must write out and read back as the same record.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "ops/catalog/journal.h"
#include "ops/catalog/manifest.h"
#include "util/json.h"
#include "util/json/reference_reader.h"

namespace {

using kev::ops::catalog::Journal;
using kev::ops::catalog::Manifest;

template <class R>
std::optional<R> fast(std::string_view text) {
    if constexpr (std::is_same_v<R, Manifest>)
        return kev::ops::catalog::decode_manifest(text);
    else
        return kev::ops::catalog::decode_journal(text);
}

template <class R>
std::string encode(const R& record) {
    if constexpr (std::is_same_v<R, Manifest>)
        return kev::ops::catalog::encode_manifest(record);
    else
        return kev::ops::catalog::encode_journal(record);
}

template <class R>
void check(const std::string& text) {
    const std::optional<R> read = fast<R>(text);
    std::optional<R> reference;
    if (kev::json::parse(text))  // the depth limit, the plain grammar, nothing after the value
        reference = kev::json::reference_reader::decode<R>(text);
    if (read != reference)
        __builtin_trap();
    if (read && fast<R>(encode(*read)) != read)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    check<Manifest>(text);
    check<Journal>(text);
    return 0;
}
