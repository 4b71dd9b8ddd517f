/*
 * Hands a path's native bytes to the shared lossy UTF-8 conversion.
 */
#include "ops/engine/path_text.h"
#include "util/text.h"

namespace kev::ops {

std::string path_text(const std::filesystem::path& path) {
    return text::utf8_lossy(path.native());
}

}  // namespace kev::ops
