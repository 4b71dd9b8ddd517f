// The pixel size of an image file as stored (Exif orientation not applied), learnt by
// decoding the whole file as strictly as photo preparation does, so that a cut or damaged
// photo is told apart from a sound one; the pixels themselves are never held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ops/photos/image_check.h"
#include "util/result.h"

namespace kev::ops::layouts {

using photos::StoredSize;

// Reads one photo after another, keeping its file and decoder memory for the next.
class StoredSizeReader {
  public:
    // The format comes from the file's first bytes, else from its extension (any letter
    // case). The error: the read error's or the decoder's text.
    Result<StoredSize, std::string> read(const std::filesystem::path& path);

  private:
    std::vector<std::uint8_t> file_;
    photos::ImageChecker checker_;
};

}  // namespace kev::ops::layouts
