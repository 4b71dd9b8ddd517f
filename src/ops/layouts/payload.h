// What the layout jobs take from an order folder: files found by extension in a fixed order,
// their "/"-separated names relative to a folder, and images packed as small WebP payloads.
// Nothing here sends messages or touches the network; failures are absorbed and the caller
// decides what to report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kev::ops::layouts {

inline constexpr float PAYLOAD_WEBP_QUALITY = 40.0f;
// Vignette photos and teachers' portraits of the build jobs.
inline constexpr std::uint32_t VIN_PHOTO_MAX_SIDE = 800;
// Exported pages of the layout upload.
inline constexpr std::uint32_t LAYOUT_PAGE_MAX_SIDE = 3000;

// An image shrunk to fit max_side × max_side (never enlarged) as lossy WebP.
struct PayloadImage {
    std::string data;         // standard base64 (padded) of the WebP bytes
    double scale = 1.0;       // min(max_side / max(width, height), 1)
    std::uint32_t width = 0;  // decoded size before shrinking
    std::uint32_t height = 0;
};

// Every file at any depth below root whose extension (after the last "."; a name whose only
// "." is its first character has none), fully lower-cased, equals one of `extensions` (given
// in lower case). Sorted component by component, each compared by its bytes. A root that
// cannot be listed gives an empty list; a folder below it that cannot be listed is passed
// over. Links to folders are not followed, so the scan stays inside root and cannot loop.
std::vector<std::filesystem::path> collect_files_with_ext(
    const std::filesystem::path& root, const std::vector<std::string>& extensions);

// path relative to base when base is a leading part of it (component by component), else
// the whole path; as UTF-8 (invalid bytes become U+FFFD) with every "\" replaced by "/".
std::string relative_slash_path(const std::filesystem::path& base,
                                const std::filesystem::path& path);

// The image file (format from its first bytes, else from its extension; Exif orientation not
// applied) fitted into max_side with the Lanczos3 resampler, as 8-bit RGB, encoded as lossy
// WebP at PAYLOAD_WEBP_QUALITY. Nothing when the file cannot be read, is not a decodable
// image, has a zero side, or max_side is 0; then `why`, when given, gets the decoder's text
// (photos::IMAGE_TOO_LARGE for a picture too large to decode).
std::optional<PayloadImage> encode_webp_payload(const std::filesystem::path& path,
                                                std::uint32_t max_side,
                                                std::string* why = nullptr);

}  // namespace kev::ops::layouts
