#include "ops/catalog/manifest.h"

#include "ops/catalog/record_io.h"
#include "ops/catalog/record_reader.h"

namespace kev::ops::catalog {

std::string encode_manifest(const Manifest& manifest) {
    return record_io::encode(manifest);
}

std::optional<Manifest> decode_manifest(std::string_view bytes) {
    return record_reader::decode<Manifest>(bytes);
}

}  // namespace kev::ops::catalog
