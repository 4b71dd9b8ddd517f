/*
 * Reads a whole image file into a buffer kept between calls, picks a format from those bytes or
 * the file name, and returns the checker's result. Open and read failures return as text before
 * the checker runs. Calls share the buffer and the checker, so one reader must not serve two
 * threads at once.
 */
#include "ops/layouts/image_size.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <span>
#include <system_error>

#include "ops/photos/image_decode.h"
#include "util/file_io.h"
#include "util/text.h"

namespace kev::ops::layouts {

namespace {

photos::ImageFormat format_of(std::span<const std::uint8_t> bytes,
                              const std::filesystem::path& path) {
    using photos::ImageFormat;
    const ImageFormat found = photos::detect_format(bytes);
    if (found != ImageFormat::Unknown)
        return found;
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    // A leading dot, as in ".png", starts no extension.
    if (dot == std::string::npos || dot == 0)
        return ImageFormat::Unknown;
    const std::string ext = text::to_lower(name.substr(dot + 1));
    if (ext == "jpg" || ext == "jpeg")
        return ImageFormat::Jpeg;
    if (ext == "png")
        return ImageFormat::Png;
    if (ext == "webp")
        return ImageFormat::Webp;
    return ImageFormat::Unknown;
}

}  // namespace

Result<StoredSize, std::string> StoredSizeReader::read(const std::filesystem::path& path) {
    struct File {
        std::FILE* f;
        ~File() {
            if (f)
                std::fclose(f);
        }
    } file{nullptr};
    auto opened = fileio::open_regular_for_reading(path);
    if (!opened) {
        return fail(opened.error() == fileio::NOT_REGULAR_FILE
                        ? std::string(fileio::NOT_REGULAR_FILE_TEXT)
                        : fileio::errno_text(opened.error()));
    }
    // On success the stream owns the descriptor, so the guard's fclose closes both.
    file.f = ::fdopen(*opened, "rb");
    if (!file.f) {
        // Saved first, because close may overwrite errno.
        const int err = errno;
        ::close(*opened);
        return fail(fileio::errno_text(err));
    }
    // The buffer keeps its size between photos; one byte past the expected size tells that
    // the file ends there, and a file that has grown since is read on.
    std::error_code ec;
    const auto expected = std::filesystem::file_size(path, ec);
    std::size_t size = 0;
    // A 1000-byte file gets at least 1001 bytes: one fread can take 1000, the next finds nothing
    // and ends the loop.
    if (file_.size() < (ec ? 0 : expected) + 1)
        file_.resize((ec ? 0 : expected) + 1);
    for (;;) {
        // A full buffer must grow first: fread asked for zero bytes returns 0, which would pass
        // for the end of the file.
        if (size == file_.size())
            file_.resize(file_.size() * 2);
        const std::size_t got = std::fread(file_.data() + size, 1, file_.size() - size, file.f);
        size += got;
        if (got == 0) {
            if (std::ferror(file.f))
                return fail(fileio::errno_text(errno ? errno : EIO));
            break;
        }
    }
    // Bytes past size may be left from an earlier, larger photo.
    const std::span<const std::uint8_t> bytes(file_.data(), size);
    return checker_.check(bytes, format_of(bytes, path));
}

}  // namespace kev::ops::layouts
