#include "ops/retouch/submit_body.h"

#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "util/digest.h"
#include "util/file_io.h"

namespace kev::ops::retouch {

namespace {

struct Segment {
    std::string bytes;           // used when path is empty
    std::filesystem::path path;  // a file's content
    std::uint64_t size = 0;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The state of one body being read; copied requests share it, and each attempt builds a
// body of its own.
struct BodyReader {
    std::vector<Segment> segments;
    std::size_t index = 0;
    std::uint64_t offset = 0;
    std::unique_ptr<std::FILE, FileCloser> file;

    std::optional<std::size_t> read(char* buffer, std::size_t max) {
        std::size_t written = 0;
        while (written < max && index < segments.size()) {
            Segment& s = segments[index];
            const std::uint64_t left = s.size - offset;
            if (left == 0) {
                file.reset();
                ++index;
                offset = 0;
                continue;
            }
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, max - written));
            if (s.path.empty()) {
                std::memcpy(buffer + written, s.bytes.data() + offset, take);
            } else {
                if (!file) {
                    file.reset(std::fopen(s.path.c_str(), "rb"));
                    if (!file) {
                        return std::nullopt;
                    }
                }
                const std::size_t got = std::fread(buffer + written, 1, take, file.get());
                if (got == 0) {
                    return std::nullopt;  // the file shrank or cannot be read
                }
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

std::string escape_part_file_name(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

std::string random_boundary() {
    return fmt::format("kevrolin-{:016x}{:016x}", digest::random_u64(), digest::random_u64());
}

Result<SubmitBody> build_submit_body(const std::string& meta, const std::vector<SubmitFile>& files,
                                     const std::string& boundary) {
    auto reader = std::make_shared<BodyReader>();
    auto add_text = [&](std::string text) {
        Segment s;
        s.size = text.size();
        s.bytes = std::move(text);
        reader->segments.push_back(std::move(s));
    };
    add_text(fmt::format("--{}\r\nContent-Disposition: form-data; name=\"meta\"\r\n\r\n{}\r\n",
                         boundary, meta));
    for (const auto& f : files) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(f.path, ec);
        if (ec) {
            return fail(Error(ec.message()).context(f.name));
        }
        add_text(fmt::format(
            "--{}\r\nContent-Disposition: form-data; name=\"file[]\"; filename=\"{}\"\r\n\r\n",
            boundary, escape_part_file_name(f.name)));
        Segment s;
        s.path = f.path;
        s.size = size;
        reader->segments.push_back(std::move(s));
        add_text("\r\n");
    }
    add_text(fmt::format("--{}--\r\n", boundary));

    auto source = std::make_shared<http::BodySource>();
    for (const auto& s : reader->segments) {
        source->size += s.size;
    }
    source->read = [reader](char* buffer, std::size_t max) { return reader->read(buffer, max); };
    return SubmitBody{"multipart/form-data; boundary=" + boundary, std::move(source)};
}

}  // namespace kev::ops::retouch
