/*
 * Finds files under an order folder, names them relative to a base, and turns an image file into
 * base64 WebP text. The functions keep no shared state and can be called in any order. An image
 * goes from file bytes through a bounded decode, which already fits it to the requested side, to
 * RGB, WebP and base64. Unlistable folders are passed over, and an image that fails at some step
 * gives an empty optional instead of an exception from this code's own checks.
 */
#include "ops/layouts/payload.h"

#include <algorithm>
#include <span>
#include <system_error>

#include "ops/photos/convert_photo.h"
#include "ops/photos/image_rows.h"
#include "ops/photos/jpeg_codec.h"
#include "ops/photos/lanczos.h"
#include "ops/photos/png_decode.h"
#include "ops/photos/webp_codec.h"
#include "util/base64.h"
#include "util/file_io.h"
#include "util/json.h"
#include "util/text.h"

namespace kev::ops::layouts {

namespace fs = std::filesystem;

namespace {

// The lower-cased extension of a file name, or nothing when it has none or it is no text.
std::optional<std::string> lower_extension(const std::string& name) {
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden name, so ".jpg" has no extension, while "a.b.JPG" gives "jpg"
    // and "a." gives an empty text.
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    const std::string ext = name.substr(dot + 1);
    if (!json::is_valid_utf8(ext))
        return std::nullopt;
    return text::to_lower(ext);
}

// The span only views the string, which must outlive it unchanged.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Damaged JPEG data fails here rather than going out as a half-grey picture. A photo larger
// than the side is shrunk while it decodes, so it is never held whole.
Result<photos::FittedImage, std::string> decode_file_bytes(const std::string& bytes,
                                                           const fs::path& path,
                                                           std::uint32_t max_side) {
    using photos::ImageFormat;
    ImageFormat by_name = ImageFormat::Unknown;
    const auto ext = lower_extension(path.filename().string()).value_or("");
    if (ext == "jpg" || ext == "jpeg")
        by_name = ImageFormat::Jpeg;
    else if (ext == "png")
        by_name = ImageFormat::Png;
    else if (ext == "webp")
        by_name = ImageFormat::Webp;
    // The extension goes along only as a hint; an unknown one leaves Unknown and the decode is
    // still tried.
    return photos::decode_fitted_bounded(as_bytes(bytes), max_side, false,
                                         photos::JpegStrictness::Strict, by_name);
}

}  // namespace

std::vector<fs::path> collect_files_with_ext(const fs::path& root,
                                             const std::vector<std::string>& extensions) {
    std::vector<fs::path> found;
    // Folders waiting to be listed are kept here instead of recursing, so depth costs no call
    // stack.
    std::vector<fs::path> pending{root};
    while (!pending.empty()) {
        const fs::path folder = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec)
            continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            const fs::path entry = folder / it->path().filename();
            std::error_code attr_ec;
            // The status is of the entry itself, so a link to a folder is not taken for a folder
            // here and reaches the link check below.
            const auto own = fs::symlink_status(entry, attr_ec);
            if (!attr_ec && fs::is_directory(own)) {
                pending.push_back(entry);
                continue;
            }
            if (!attr_ec && fs::is_symlink(own)) {
                std::error_code target_ec;
                if (fs::is_directory(fs::status(entry, target_ec)))
                    continue;  // not followed
            }
            // A link to a file, or one whose target is gone, is still chosen by its own name.
            const auto ext = lower_extension(entry.filename().string());
            if (ext && std::find(extensions.begin(), extensions.end(), *ext) != extensions.end())
                found.push_back(entry);
        }
    }
    // path's ordering compares component by component, each by its bytes.
    std::sort(found.begin(), found.end());
    return found;
}

std::string relative_slash_path(const fs::path& base, const fs::path& path) {
    auto b = base.begin();
    auto p = path.begin();
    // Whole components are compared: base "a/b" is no leading part of "a/bc/x", which comes back
    // whole.
    while (b != base.end() && p != path.end() && *b == *p) {
        ++b;
        ++p;
    }
    // A trailing separator of base shows as one empty last component.
    const bool base_done = b == base.end() || (std::next(b) == base.end() && b->empty());
    fs::path rest;
    if (base_done) {
        for (; p != path.end(); ++p)
            rest /= *p;
    } else {
        rest = path;
    }
    std::string out = text::utf8_lossy(rest.string());
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::optional<PayloadImage> encode_webp_payload(const fs::path& path, std::uint32_t max_side,
                                                std::string* why) {
    if (max_side == 0)
        return std::nullopt;
    auto bytes = fileio::read_file(path);
    if (!bytes)
        return std::nullopt;
    auto decoded = decode_file_bytes(*bytes, path, max_side);
    if (!decoded) {
        // Only a decoder failure writes the reason; the other empty returns leave the caller's
        // text as it was.
        if (why)
            *why = decoded.error();
        return std::nullopt;
    }
    // The compressed file is released before the conversion and encoding, which need memory of
    // their own.
    bytes->clear();
    bytes->shrink_to_fit();
    photos::FittedImage fitted = std::move(decoded).value();
    // This also keeps the division below from having a zero divisor.
    if (fitted.width == 0 || fitted.height == 0)
        return std::nullopt;

    PayloadImage out;
    out.width = fitted.width;
    out.height = fitted.height;
    // The division is in double, as integers would give 0: 6000 × 4000 at side 3000 gives 0.5, and
    // 600 × 400 at side 800 gives 1.33, capped at 1.
    out.scale =
        std::min(static_cast<double>(max_side) / std::max(fitted.width, fitted.height), 1.0);
    photos::Image img = std::move(fitted.pixels);
    const photos::Image rgb = photos::to_rgb(std::move(img));
    auto webp = photos::encode_webp_rgb(rgb, PAYLOAD_WEBP_QUALITY);
    if (!webp)
        return std::nullopt;
    out.data = base64::encode(*webp);
    return out;
}

}  // namespace kev::ops::layouts
