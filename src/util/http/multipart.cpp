/*
 * Frames form fields and files as multipart/form-data, either into one string or as a queue of
 * segments read on demand. Both builders take part heads and the closing line from the same
 * helpers, so their framing agrees byte for byte. The streamed form records each file's size while
 * building, but opens a file only when reading reaches it. Its reader is shared state: the
 * callback in the BodySource owns it and moves it forward with every call.
 */
#include "util/http/multipart.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kev::http {

namespace {

// Everything outside the four special characters is copied byte for byte, so a UTF-8 file name
// goes out as UTF-8.
std::string quoted(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        switch (c) {
            case '"':
            case '\\':
                out += '\\';
                out += c;
                break;
            case '\r':
                out += "%0D";
                break;
            case '\n':
                out += "%0A";
                break;
            default:
                out += c;
        }
    }
    out += '"';
    return out;
}

// A content type isn't a quoted parameter, so its line breaks are dropped rather than encoded;
// otherwise one could start a header line of its own.
std::string header_safe(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c != '\r' && c != '\n')
            out += c;
    }
    return out;
}

// The boundary line and header lines of a part, up to and including the blank line.
std::string part_head(const std::string& boundary, std::string_view name,
                      std::string_view file_name, std::string_view content_type) {
    std::string b = "--" + boundary + "\r\n";
    b += "Content-Disposition: form-data; name=" + quoted(name);
    if (!file_name.empty())
        b += "; filename=" + quoted(file_name);
    b += "\r\n";
    if (!content_type.empty())
        b += "Content-Type: " + header_safe(content_type) + "\r\n";
    b += "\r\n";
    return b;
}

// The two dashes after the boundary tell the receiver that no part follows.
std::string closing(const std::string& boundary) {
    return "--" + boundary + "--\r\n";
}

std::string content_type_of(const std::string& boundary) {
    return "multipart/form-data; boundary=" + boundary;
}

// One stretch of the body, either text or a file. size is what the reader counts down, so it must
// equal bytes.size() for text; for a file it is the size found while building.
struct Segment {
    std::string bytes;           // used when path is empty
    std::filesystem::path path;  // a file's content
    std::uint64_t size = 0;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The state of one body being read.
struct BodyReader {
    std::vector<Segment> segments;
    // The position: the current segment, and how many of its bytes were already handed out.
    std::size_t index = 0;
    std::uint64_t offset = 0;
    std::unique_ptr<std::FILE, FileCloser> file;

    void add_text(std::string text) {
        Segment s;
        // Taken before the move, which leaves text without its contents.
        s.size = text.size();
        s.bytes = std::move(text);
        segments.push_back(std::move(s));
    }

    // Fills buffer across segment borders: with segments of 5 and 10 bytes and max 8, it copies 5,
    // then 3, and stops at index 1, offset 3. For a max above zero, 0 means the end of the body,
    // and nullopt means a file couldn't be read.
    std::optional<std::size_t> read(char* buffer, std::size_t max) {
        std::size_t written = 0;
        while (written < max && index < segments.size()) {
            Segment& s = segments[index];
            const std::uint64_t left = s.size - offset;
            // Empty segments end here too, so an empty file is never opened. The handle must be
            // closed before moving on, or the next file segment would read from the old file.
            if (left == 0) {
                file.reset();
                ++index;
                offset = 0;
                continue;
            }
            // Compared in 64 bits, so a large file size isn't cut; the result never exceeds max.
            // Bytes a file gained after its size was taken are not sent.
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, max - written));
            if (s.path.empty()) {
                std::memcpy(buffer + written, s.bytes.data() + offset, take);
            } else {
                if (!file) {
                    file.reset(std::fopen(s.path.c_str(), "rb"));
                    if (!file)
                        return std::nullopt;
                }
                // A short read is fine: the loop asks again for the rest.
                const std::size_t got = std::fread(buffer + written, 1, take, file.get());
                if (got == 0)
                    return std::nullopt;  // the file shrank or cannot be read
                offset += got;
                written += got;
                continue;
            }
            offset += take;
            written += take;
        }
        return written;
    }
};

}  // namespace

MultipartBody build_multipart(const std::vector<MultipartPart>& parts,
                              const std::string& boundary) {
    MultipartBody out;
    out.content_type = content_type_of(boundary);
    for (const auto& part : parts) {
        out.bytes += part_head(boundary, part.name, part.file_name, part.content_type);
        out.bytes += part.data;
        out.bytes += "\r\n";
    }
    out.bytes += closing(boundary);
    return out;
}

Result<StreamedMultipart> build_streamed_multipart(const std::vector<MultipartPart>& fields,
                                                   const std::vector<MultipartFile>& files,
                                                   const std::string& boundary) {
    // Shared, because the callback below must keep the reader alive after this function returns.
    auto reader = std::make_shared<BodyReader>();
    for (const auto& part : fields)
        reader->add_text(part_head(boundary, part.name, part.file_name, part.content_type) +
                         part.data + "\r\n");
    for (const auto& f : files) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(f.path, ec);
        if (ec)
            return fail(Error(ec.message()).context(f.file_name));
        // File parts pass no content type, so their heads have no Content-Type line.
        reader->add_text(part_head(boundary, f.name, f.file_name, {}));
        Segment s;
        s.path = f.path;
        s.size = size;
        reader->segments.push_back(std::move(s));
        reader->add_text("\r\n");
    }
    reader->add_text(closing(boundary));

    auto source = std::make_shared<BodySource>();
    // The total covers the framing as well as the files, so it is summed after the closing line is
    // queued.
    for (const auto& s : reader->segments)
        source->size += s.size;
    source->read = [reader](char* buffer, std::size_t max) { return reader->read(buffer, max); };
    return StreamedMultipart{content_type_of(boundary), std::move(source)};
}

}  // namespace kev::http
