// The image side of the command line's `webp2jpg`: any image the decoders read (WebP, JPEG,
// PNG; recognised by content) becomes an RGB baseline JPEG at quality 90 without chroma
// subsampling. The parent folder of the output is created when missing.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace kev::ops::photos {

// Errors carry the user's text as their outermost text:
//   "<src>: <reason>" when the input cannot be read or decoded,
//   "<reason>" alone when the output folder or file cannot be created,
//   "<dst>: <reason>" when encoding or writing the JPEG fails.
// The output is written under a temporary name and renamed, so an existing file is only
// replaced by a complete JPEG, and none appears under the output's name before it is whole.
Status webp_to_jpeg(const std::filesystem::path& src, const std::filesystem::path& dst);

}  // namespace kev::ops::photos
