/*
 * Makes the multipart boundary and the streamed body, with the frames in the order of `files`.
 */
#include "ops/retouch/submit_body.h"

#include <fmt/format.h>

#include "util/digest.h"

namespace kev::ops::retouch {

std::string random_boundary() {
    // Zero padding keeps both halves at 16 digits, so the boundary's length never varies.
    return fmt::format("kevrolin-{:016x}{:016x}", digest::random_u64(), digest::random_u64());
}

Result<SubmitBody> build_submit_body(const std::string& meta, const std::vector<SubmitFile>& files,
                                     const std::string& boundary) {
    std::vector<http::MultipartFile> parts;
    parts.reserve(files.size());
    for (const auto& f : files)
        parts.push_back({"file[]", f.name, f.path});
    return http::build_streamed_multipart({{"meta", "", "", meta}}, parts, boundary);
}

}  // namespace kev::ops::retouch
