/*
 * Gives a path's native form as text by way of files::utf8_lossy.
 */
#include "ops/retouch/path_text.h"

#include "ops/files/text_utf8.h"

namespace kev::ops::retouch {

std::string path_text(const std::filesystem::path& path) {
    return files::utf8_lossy(path.native());
}

}  // namespace kev::ops::retouch
