/*
 * Both entry points end in one encoding path: file bytes are decoded at a bounded size first, then
 * handed over as pixels like a picture that was already decoded. Each stage that gives nothing
 * ends the call with nothing.
 */
#include "ops/catalog/photo_preview.h"

#include "ops/photos/convert_photo.h"
#include "ops/photos/image_rows.h"
#include "ops/photos/lanczos.h"
#include "ops/photos/webp_codec.h"
#include "util/base64.h"

namespace kev::ops::catalog {

std::optional<std::string> catalog_preview_base64(const photos::Image& decoded) {
    if (decoded.width == 0 || decoded.height == 0)
        return std::nullopt;
    // A 500 × 250 picture becomes 1000 × 500. Pixels that already have the fitted size skip the
    // resampling, which would only cost time.
    const auto fitted = photos::fit_into({decoded.width, decoded.height}, CATALOG_PREVIEW_SIDE);
    const bool same_size = fitted.width == decoded.width && fitted.height == decoded.height;
    photos::Image rgb = photos::to_rgb(
        same_size ? decoded : photos::resample_lanczos3(decoded, fitted.width, fitted.height));
    auto webp = photos::encode_webp_rgb(rgb, CATALOG_PREVIEW_QUALITY);
    if (!webp)
        return std::nullopt;
    return base64::encode(*webp);
}

std::optional<std::string> catalog_preview_of_bytes(std::string_view bytes) {
    auto fitted = photos::decode_fitted_bounded(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
        CATALOG_PREVIEW_SIDE, true, photos::JpegStrictness::Strict);
    if (!fitted)
        return std::nullopt;
    return catalog_preview_base64(fitted->pixels);
}

}  // namespace kev::ops::catalog
