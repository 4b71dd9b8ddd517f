// A stand-in for a camera's RAW file, made from a photograph.
#pragma once

#include <string>

namespace kev::standin::demo {

// A container header, sensor-like filler and the photograph as the full-size JPEG preview
// that photo preparation takes from real RAW files. Empty when the bytes are not a baseline
// JPEG.
std::string raw_file_with_preview(const std::string& jpeg);

}  // namespace kev::standin::demo
