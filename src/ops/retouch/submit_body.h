// The multipart body of one submission: "meta" first, then one "file[]" per frame with no
// Content-Type line, its frames read from disk while it is sent.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "util/http/multipart.h"
#include "util/result.h"

namespace kev::ops::retouch {

struct SubmitFile {
    std::string name;  // the part's file name
    std::filesystem::path path;
};

using SubmitBody = http::StreamedMultipart;

// Takes each file's size now; a file that then changes size fails the transfer.
Result<SubmitBody> build_submit_body(const std::string& meta, const std::vector<SubmitFile>& files,
                                     const std::string& boundary);

// A fresh random boundary.
std::string random_boundary();

}  // namespace kev::ops::retouch
