// The multipart body of one submission, built by hand ("meta" first, then one "file[]" per
// frame, no Content-Type lines) and read from disk while it is sent, so that a packet of
// large frames never sits in memory.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "util/http/http_client.h"
#include "util/result.h"

namespace kev::ops::retouch {

struct SubmitFile {
    std::string name;  // the part's file name
    std::filesystem::path path;
};

struct SubmitBody {
    std::string content_type;  // "multipart/form-data; boundary=…"
    std::shared_ptr<http::BodySource> source;
};

// A file name inside a quoted header parameter: backslash and double quote escaped.
std::string escape_part_file_name(const std::string& name);

// Takes each file's size now; a file that then changes size fails the transfer.
Result<SubmitBody> build_submit_body(const std::string& meta, const std::vector<SubmitFile>& files,
                                     const std::string& boundary);

// A fresh random boundary.
std::string random_boundary();

}  // namespace kev::ops::retouch
