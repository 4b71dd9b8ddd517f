#include "ops/photos/webp_to_jpeg.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "ops/photos/convert_photo.h"
#include "ops/photos/image_decode.h"
#include "ops/photos/jpeg_codec.h"
#include "util/file_io.h"

namespace kev::ops::photos {

namespace {

namespace fs = std::filesystem;

constexpr int WEBP2JPG_QUALITY = 90;

Status convert(const fs::path& src, const fs::path& dst) {
    const std::string src_text = path_text(src);
    const std::string dst_text = path_text(dst);
    auto bytes = fileio::read_file(src);
    if (!bytes)
        return fail(Error(fmt::format("{}: {}", src_text, bytes.error().top())));
    // The RGB copy, or the JPEG made from the pixels, while they are held.
    auto img = decode_image_bounded(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                      bytes->size()),
        3);
    if (!img)
        return fail(Error(fmt::format("{}: {}", src_text, img.error())));
    bytes.value() = std::string();

    if (dst.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(dst.parent_path(), ec);
        if (ec)
            return fail(Error(ec.message()));
    }
    // The output must be creatable before any work goes into the encoding; the old file
    // (if any) is kept until the new one is complete.
    std::error_code ec;
    const bool existed = fs::exists(fs::symlink_status(dst, ec));
    {
        const int fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            return fail(Error(fileio::errno_text(errno)));
        }
        ::close(fd);
    }
    // A failure leaves no empty file behind where there was none.
    auto give_up = [&](const std::string& text) {
        if (!existed) {
            fs::remove(dst, ec);
        }
        return fail(Error(fmt::format("{}: {}", dst_text, text)));
    };
    auto jpeg = encode_jpeg(to_rgb(std::move(img.value())), WEBP2JPG_QUALITY, Chroma::Full444);
    if (!jpeg) {
        return give_up(jpeg.error());
    }
    if (auto st = fileio::write_file_atomic(dst, jpeg.value()); !st) {
        return give_up(st.error().top());
    }
    return ok_status();
}

}  // namespace

Status webp_to_jpeg(const fs::path& src, const fs::path& dst) {
    try {
        return convert(src, dst);
    } catch (const std::bad_alloc&) {
        return fail(Error(fmt::format("{}: недостаточно памяти", path_text(src))));
    }
}

}  // namespace kev::ops::photos
