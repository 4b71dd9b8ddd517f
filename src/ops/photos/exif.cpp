/*
 * Finds the Exif block of a JPEG by walking its segments, then reads or rewrites the orientation
 * inside a block. Reader and resetter share one directory search, which gives the entry's
 * position, byte order and width. The reset edits the extracted copy, not the JPEG, and overwrites
 * the old value, so a caller that needs the orientation reads it first.
 */
#include "ops/photos/exif.h"

#include <cstring>

namespace kev::ops::photos {

namespace {

constexpr std::uint8_t EXIF_HEADER[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::uint16_t TAG_ORIENTATION = 0x0112;
constexpr std::uint16_t TYPE_SHORT = 3;
// Some writers store the orientation as a 32-bit number; readers honour it all the same.
constexpr std::uint16_t TYPE_LONG = 4;

struct OrientationEntry {
    std::size_t value_pos;  // position of the value field in the block
    bool little;
    bool wide;  // the value is 32 bits (LONG), not 16
};

std::uint16_t get16(const std::uint8_t* p, bool little) {
    return little ? static_cast<std::uint16_t>(p[0] | (p[1] << 8))
                  : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t get32(const std::uint8_t* p, bool little) {
    if (little) {
        return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
               (std::uint32_t{p[3]} << 24);
    }
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

std::optional<OrientationEntry> find_orientation(std::span<const std::uint8_t> b) {
    if (b.size() < 14 || std::memcmp(b.data(), EXIF_HEADER, 6) != 0)
        return std::nullopt;
    bool little;
    if (b[6] == 'I' && b[7] == 'I') {
        little = true;
    } else if (b[6] == 'M' && b[7] == 'M') {
        little = false;
    } else {
        return std::nullopt;
    }
    // The stored offset counts from the byte-order mark at position 6, so an offset of 8 gives 14.
    // The 64-bit sum lets a huge offset fail the next check instead of wrapping.
    const std::uint64_t ifd0 = 6 + std::uint64_t{get32(b.data() + 10, little)};
    if (ifd0 + 2 > b.size())
        return std::nullopt;
    const std::uint16_t count = get16(b.data() + ifd0, little);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t e = ifd0 + 2 + 12 * i;
        // A count larger than the block can hold ends the search here, after the entries that fit;
        // the check also keeps the value field in range for both callers.
        if (e + 12 > b.size())
            break;
        if (get16(b.data() + e, little) != TAG_ORIENTATION)
            continue;
        const std::uint16_t type = get16(b.data() + e + 2, little);
        // An entry of another type is passed over, and a later one with the same tag can still
        // match.
        if (type == TYPE_SHORT || type == TYPE_LONG)
            return OrientationEntry{static_cast<std::size_t>(e + 8), little, type == TYPE_LONG};
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> exif_app1_payload(std::span<const std::uint8_t> b) {
    if (b.size() <= 3 || b[0] != 0xFF || b[1] != 0xD8)
        return std::nullopt;
    std::size_t n = 2;
    while (n + 4 <= b.size()) {
        if (b[n] != 0xFF)
            return std::nullopt;
        const std::uint8_t marker = b[n + 1];
        if (marker == 0xDA)
            return std::nullopt;
        const std::size_t len = (std::size_t{b[n + 2]} << 8) | b[n + 3];
        // The length includes its own two bytes: a segment at 2 with length 16 ends at 20. Even a
        // length of 0 advances by two, so the walk terminates.
        const std::size_t end = n + 2 + len;
        if (end > b.size())
            return std::nullopt;
        const std::size_t payload = n + 4;
        if (marker == 0xE1 && end >= payload + 6 &&
            std::memcmp(b.data() + payload, EXIF_HEADER, 6) == 0) {
            return std::vector<std::uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(payload),
                                             b.begin() + static_cast<std::ptrdiff_t>(end));
        }
        n = end;
    }
    return std::nullopt;
}

std::optional<int> exif_orientation(std::span<const std::uint8_t> block) {
    const auto entry = find_orientation(block);
    if (!entry)
        return std::nullopt;
    const std::uint8_t* p = block.data() + entry->value_pos;
    const std::uint32_t v = entry->wide ? get32(p, entry->little) : get16(p, entry->little);
    if (v < 1 || v > 8)
        return std::nullopt;
    return static_cast<int>(v);
}

bool exif_reset_orientation(std::vector<std::uint8_t>& block) {
    const auto entry = find_orientation(block);
    if (!entry)
        return false;
    std::uint8_t* p = block.data() + entry->value_pos;
    const std::size_t width = entry->wide ? 4 : 2;
    std::memset(p, 0, width);
    // The 1 goes into the least significant byte: the first in little-endian order, otherwise the
    // last, index 1 of 2 or 3 of 4.
    p[entry->little ? 0 : width - 1] = 1;
    return true;
}

}  // namespace kev::ops::photos
