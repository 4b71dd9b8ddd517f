// The small preview the service keeps beside each teacher's photo: the picture fitted into
// CATALOG_PREVIEW_SIDE × CATALOG_PREVIEW_SIDE with its aspect kept (smaller pictures are
// enlarged too), 8-bit RGB, lossy WebP at quality 40, standard base64.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ops/photos/image.h"

namespace kev::ops::catalog {

inline constexpr std::uint32_t CATALOG_PREVIEW_SIDE = 1000;
inline constexpr float CATALOG_PREVIEW_QUALITY = 40.0f;

// Nothing when the image has a zero side or the encoder refuses it.
std::optional<std::string> catalog_preview_base64(const photos::Image& decoded);
// The preview of image file bytes, fitted while they decode (a camera photo is never held
// whole); nothing when they do not decode, a cut or damaged JPEG among them.
std::optional<std::string> catalog_preview_of_bytes(std::string_view bytes);

}  // namespace kev::ops::catalog
