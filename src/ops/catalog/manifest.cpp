/*
 * Hands the whole manifest to the generic record writer and reader of util/json, so encoding, byte
 * comparison and decoding hold no format rules of their own.
 */
#include "ops/catalog/manifest.h"

#include "util/json/record_io.h"
#include "util/json/record_reader.h"

namespace kev::ops::catalog {

std::string encode_manifest(const Manifest& manifest) {
    return kev::json::record_io::encode(manifest);
}

bool manifest_encodes_to(const Manifest& manifest, std::string_view bytes) {
    return kev::json::record_io::encodes_to(manifest, bytes);
}

std::optional<Manifest> decode_manifest(std::string_view bytes) {
    return kev::json::record_reader::decode<Manifest>(bytes);
}

}  // namespace kev::ops::catalog
