// Photo bytes as they come from a studio's folders: format detection, the JPEG/PNG/WebP
// decoders with their limits, the row reader used while fitting, the bounded row-wise
// decodes (grey, fitted), and the Exif block with its orientation.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ops/photos/exif.h"
#include "ops/photos/image_decode.h"
#include "ops/photos/image_rows.h"
#include "ops/photos/jpeg_codec.h"

using namespace kev::ops::photos;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)decode_image(bytes, PixelLimit{DECODE_MEMORY_LIMIT, 0, 3, false});
    (void)decode_image_bounded(bytes, 1);
    (void)decode_grey_bounded(bytes);
    (void)decode_fitted_bounded(bytes, 64, true, JpegStrictness::Strict);
    (void)read_jpeg_size(bytes);
    if (detect_format(bytes) == ImageFormat::Jpeg) {
        (void)decode_jpeg(bytes, JpegStrictness::Strict);
        if (auto rows = JpegRowReader::open(bytes, JpegStrictness::Lenient)) {
            std::vector<std::uint8_t> row(std::size_t{(*rows)->width()} * (*rows)->channels());
            for (int i = 0; i < 4 && (*rows)->next_row(row.data()); ++i) {
            }
            (void)(*rows)->finish();
        }
    }
    if (auto exif = exif_app1_payload(bytes)) {
        const auto before = exif_orientation(*exif);
        if (exif_reset_orientation(*exif) && before && exif_orientation(*exif) != 1)
            __builtin_trap();  // a reset that reads back as anything else is a fault
    }
    // The Exif block on its own, as the orientation walk sees it.
    (void)exif_orientation(bytes);
    return 0;
}
