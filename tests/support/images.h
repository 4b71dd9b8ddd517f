// Small images for tests that need a real photo file but not its content.
#pragma once

#include <string>

namespace kev::testing {

// A grey JPEG of w × h pixels.
std::string tiny_jpeg(int w, int h);
// The same picture written in several scans (progressive).
std::string tiny_progressive_jpeg(int w, int h);

}  // namespace kev::testing
