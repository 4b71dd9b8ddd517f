// multipart/form-data bodies: the one writer of their framing, for a body held in memory and
// for one whose files are read from disk while it is sent (a packet of large frames never sits
// in memory).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "util/http/http_client.h"
#include "util/result.h"

namespace kev::http {

struct MultipartPart {
    std::string name;
    std::string file_name;     // empty: a plain field
    std::string content_type;  // empty: no Content-Type line
    std::string data;
};
struct MultipartBody {
    std::string content_type;  // "multipart/form-data; boundary=…"
    std::string bytes;
};
// In a quoted parameter (the name, the file name) a backslash and a double quote are escaped
// by a backslash, and a line break is written as %0D / %0A so that it cannot end the header.
MultipartBody build_multipart(const std::vector<MultipartPart>& parts, const std::string& boundary);

// A part whose bytes are those of a file, read while the body is sent.
struct MultipartFile {
    std::string name;
    std::string file_name;
    std::filesystem::path path;
};
struct StreamedMultipart {
    std::string content_type;  // "multipart/form-data; boundary=…"
    std::shared_ptr<BodySource> source;
};
// The fields first, then the files, written as build_multipart writes them. Each file's size
// is taken now (an error names the file_name of one that has none); a file that then changes
// size fails the transfer. Copies of the source share its reading: each attempt at sending
// builds a body of its own.
Result<StreamedMultipart> build_streamed_multipart(const std::vector<MultipartPart>& fields,
                                                   const std::vector<MultipartFile>& files,
                                                   const std::string& boundary);

}  // namespace kev::http
