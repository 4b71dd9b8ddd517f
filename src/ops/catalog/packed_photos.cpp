/*
 * Packs photo entries one after another into large string blocks, with a slot per entry giving its
 * id, block and offset. add writes six numbers and five texts, and unpack reads them back in that
 * same order; no field carries a tag, so the two must change together. settle reorders and thins
 * the slots alone, leaving the packed bytes where they are.
 */
#include "ops/catalog/packed_photos.h"

#include <algorithm>
#include <charconv>

namespace kev::ops::catalog {

namespace {

constexpr std::size_t BLOCK_BYTES = 60 * 1024;  // below the allocator's own-mapping threshold

// Seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes AC 02. A
// 64-bit value takes at most 10 bytes.
void put_number(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

// Has no end check: p must stand where put_number began a number, and is left just past it.
std::uint64_t get_number(const char*& p) {
    std::uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
        const auto b = static_cast<unsigned char>(*p++);
        v |= std::uint64_t(b & 0x7F) << shift;
        if ((b & 0x80) == 0)
            return v;
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Upper-case digits don't qualify, because get_text writes lower case and the text would come back
// changed.
bool is_lower_hex(std::string_view text) {
    if (text.empty() || text.size() % 2 != 0)
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return hex_digit(c) >= 0; });
}

// Its length, doubled and marked in the lowest bit when the bytes are packed hex digits.
void put_text(std::string& out, std::string_view text) {
    // "ff0a" becomes head 5 (2 bytes, doubled, plus 1) and bytes FF 0A; "abc" has an odd length,
    // so it gets head 6 and its own three bytes.
    if (is_lower_hex(text)) {
        put_number(out, (text.size() / 2) << 1 | 1);
        for (std::size_t i = 0; i < text.size(); i += 2)
            out += static_cast<char>(hex_digit(text[i]) << 4 | hex_digit(text[i + 1]));
    } else {
        put_number(out, text.size() << 1);
        out.append(text);
    }
}

// Appends the text to out.
void get_text(const char*& p, std::string& out) {
    static constexpr char HEX[] = "0123456789abcdef";
    const std::uint64_t head = get_number(p);
    const std::size_t n = head >> 1;
    if ((head & 1) == 0) {
        out.append(p, n);
    } else {
        const std::size_t at = out.size();
        out.resize(at + n * 2);
        for (std::size_t i = 0; i < n; ++i) {
            const auto b = static_cast<unsigned char>(p[i]);
            out[at + 2 * i] = HEX[b >> 4];
            out[at + 2 * i + 1] = HEX[b & 0xF];
        }
    }
    p += n;
}

}  // namespace

bool decimal_text_less(std::uint64_t a, std::uint64_t b) {
    // 20 characters hold the largest 64-bit value, so to_chars cannot run out of room.
    char ta[20], tb[20];
    const auto ea = std::to_chars(ta, ta + sizeof ta, a).ptr;
    const auto eb = std::to_chars(tb, tb + sizeof tb, b).ptr;
    return std::string_view(ta, std::size_t(ea - ta)) < std::string_view(tb, std::size_t(eb - tb));
}

void PackedPhotos::add(std::uint64_t id, const PhotoEntryView& e) {
    // Compared with the last folder only, so a folder that returns after another is stored again.
    if (folders_.empty() || folders_.back() != e.folder)
        folders_.emplace_back(e.folder);
    // The worst case: 10 bytes for each number and each text head, and texts that don't shrink.
    // Checking it first keeps an entry within one block and the block within its reserved storage.
    const std::size_t most = 6 * 10 + 5 * 10 + e.md5.size() + e.ihash.size() + e.ph64.size() +
                             e.dhash.size() + e.file_rest.size();
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < most) {
        blocks_.emplace_back();
        blocks_.back().reserve(std::max(BLOCK_BYTES, most));
    }
    std::string& block = blocks_.back();
    slots_.push_back(Slot{id, static_cast<std::uint32_t>(blocks_.size() - 1),
                          static_cast<std::uint32_t>(block.size())});
    for (std::uint64_t n :
         {e.w, e.h, e.city_id, e.org_id, e.sotr_id, std::uint64_t(folders_.size() - 1)})
        put_number(block, n);
    for (std::string_view t : {e.md5, e.ihash, e.ph64, e.dhash, e.file_rest})
        put_text(block, t);
}

void PackedPhotos::settle() {
    // Stable, so that of the entries of one id the last added stays last.
    std::stable_sort(slots_.begin(), slots_.end(),
                     [](const Slot& a, const Slot& b) { return decimal_text_less(a.id, b.id); });
    std::vector<Slot> kept;
    kept.reserve(slots_.size());
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        // Equal ids are neighbours after the sort; skipping all but the last drops the slot, while
        // the replaced entry's bytes stay in the block.
        if (i + 1 < slots_.size() && slots_[i + 1].id == slots_[i].id)
            continue;
        kept.push_back(slots_[i]);
    }
    slots_ = std::move(kept);
}

void PackedPhotos::unpack(std::size_t i, JournalPhoto& out) const {
    const char* p = blocks_[slots_[i].block].data() + slots_[i].offset;
    out.w = get_number(p);
    out.h = get_number(p);
    out.city_id = get_number(p);
    out.org_id = get_number(p);
    out.sotr_id = get_number(p);
    // The folder goes in first, and the final get_text appends the rest of the path to it.
    out.file.assign(folders_[get_number(p)]);
    for (std::string* text : {&out.md5, &out.ihash, &out.ph64, &out.dhash}) {
        text->clear();
        get_text(p, *text);
    }
    get_text(p, out.file);
}

}  // namespace kev::ops::catalog
