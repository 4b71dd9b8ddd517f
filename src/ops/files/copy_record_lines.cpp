#include "ops/files/copy_record_lines.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "util/json.h"

namespace kev::ops::files {

namespace {

using nlohmann::json;

constexpr bool LITTLE_ENDIAN_WORDS = std::endian::native == std::endian::little;

std::uint64_t word_at(const char* p) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, 8);
    return w;
}

// Where a text that begins at from ends (its closing quote; npos when it has none), and
// whether it holds a backslash or a control character, which only the JSON reader reads, or a
// byte past ASCII, which needs a look as UTF-8. Sixteen bytes at a time where it can.
struct TextEnd {
    std::size_t end = std::string_view::npos;
    bool clean = false;
    bool ascii = false;
};

TextEnd scan_text(std::string_view s, std::size_t from) {
    unsigned bad = 0;
    unsigned high = 0;
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i slash = _mm_set1_epi8('\\');
    const __m128i below_space = _mm_set1_epi8(0x1F);
    for (; i + 16 <= s.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
        const auto wrong = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_cmpeq_epi8(v, slash), _mm_cmpeq_epi8(_mm_min_epu8(v, below_space), v))));
        const auto past_ascii = static_cast<unsigned>(_mm_movemask_epi8(v));
        if (quotes != 0) {
            const unsigned before = (quotes & (0u - quotes)) - 1;
            return TextEnd{i + static_cast<std::size_t>(std::countr_zero(quotes)),
                           ((bad | wrong) & before) == 0 && bad == 0,
                           ((high | past_ascii) & before) == 0 && high == 0};
        }
        bad |= wrong;
        high |= past_ascii;
    }
#endif
    for (; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"')
            return TextEnd{i, bad == 0, high == 0};
        bad |= static_cast<unsigned>(c == '\\' || c < 0x20);
        high |= c & 0x80u;
    }
    return TextEnd{};
}

// Whether the bytes at p are those of token: a few loads, not a call.
template <std::size_t N>
bool same_bytes(const char* p, const char (&token)[N]) {
    constexpr std::size_t size = N - 1;
    static_assert(size <= 16);
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, p, std::min<std::size_t>(size, 8));
    std::memcpy(&b, token, std::min<std::size_t>(size, 8));
    if constexpr (size <= 8) {
        return a == b;
    } else {
        std::uint64_t c = 0;
        std::uint64_t d = 0;
        std::memcpy(&c, p + 8, size - 8);
        std::memcpy(&d, token + 8, size - 8);
        return a == b && c == d;
    }
}

// The value of eight decimal digits, the first in the lowest byte.
std::uint64_t value_of_eight(std::uint64_t w) {
    w = ((w & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
    w = ((w & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
    return ((w & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
}

// How many decimal digits begin at p, sixteen bytes at a time where it can.
std::size_t digits_at(const char* p, const char* end) {
    std::size_t n = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i nine = _mm_set1_epi8(9);
    while (end - (p + n) >= 16) {
        const __m128i d =
            _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n)), zero);
        const auto digits =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, nine), d)));
        if (digits != 0xFFFFu)
            return n + static_cast<std::size_t>(std::countr_zero(~digits));
        n += 16;
    }
#endif
    while (p + n != end && static_cast<unsigned char>(p[n] - '0') < 10)
        ++n;
    return n;
}

// The value of count (at most 19) digits at p, eight at a time; the line begins at line.
std::uint64_t value_of_digits(const char* line, const char* p, std::size_t count) {
    std::uint64_t value = 0;
    const std::size_t head = count % 8;
    // The head's word is read from before it (a line holds a key there) with those bytes
    // taken for zeros.
    if (LITTLE_ENDIAN_WORDS && static_cast<std::size_t>(p - line) >= 8) {
        const char* q = p;
        if (head != 0) {
            const std::uint64_t before = (1ull << (8 * (8 - head))) - 1;
            const std::uint64_t w = word_at(p + head - 8);
            value = value_of_eight((w & ~before) | (0x3030303030303030ull & before));
            q += head;
        }
        for (; q < p + count; q += 8)
            value = value * 100000000 + value_of_eight(word_at(q));
        return value;
    }
    for (std::size_t i = 0; i < count; ++i)
        value = value * 10 + static_cast<unsigned>(p[i] - '0');
    return value;
}

// The scan of the writer's own form: keys known and ascending, texts without escapes,
// integers plain. Anything else is left to the JSON reader, which decides as ever.
class QuickLine {
  public:
    explicit QuickLine(std::string_view text) : s_(text) {}

    bool read_target(std::string_view& out) {
        std::int64_t ctime = 0;
        return take('{') && (!key("\"ctime\":") || number(ctime)) && key("\"dst\":") && text(out);
    }

    bool read(RecordLine& out) {
        // Blanks after the line's end are allowed.
        while (!s_.empty() && (s_.back() == ' ' || s_.back() == '\t' || s_.back() == '\r'))
            s_.remove_suffix(1);
        // The keys in the byte order a compact writer puts them in, each at most once; the
        // four a line cannot lack are required.
        if (!take('{'))
            return false;
        if (key("\"ctime\":") && !number(out.copied.target_ctime_ns))
            return false;
        if (!key("\"dst\":") || !text(out.target))
            return false;
        if (key("\"ino\":") && !number(out.copied.target_ino))
            return false;
        if (key("\"mtime\":") && !number(out.copied.state.mtime_ns))
            return false;
        if (!key("\"sha256\":") || !text(out.sha256))
            return false;
        if (!key("\"size\":") || !number(out.copied.state.size))
            return false;
        if (!key("\"src\":") || !text(out.source))
            return false;
        if (key("\"src_ctime\":") && !number(out.copied.source_ctime_ns))
            return false;
        if (key("\"src_ino\":") && !number(out.copied.source_ino))
            return false;
        // A change time counts only beside its inode, as the JSON reader reads it.
        if (out.copied.target_ino == 0)
            out.copied.target_ctime_ns = 0;
        if (out.copied.source_ino == 0)
            out.copied.source_ctime_ns = 0;
        return take('}') && i_ == s_.size();
    }

  private:
    // Takes the key token (its name quoted, and the colon), after a comma unless it is the
    // first key; false, taking nothing, when another comes next.
    template <std::size_t N>
    bool key(const char (&token)[N]) {
        constexpr std::size_t size = N - 1;
        const std::size_t comma = any_key_ ? 1 : 0;
        if (s_.size() - i_ < comma + size || (comma != 0 && s_[i_] != ',') ||
            !same_bytes(s_.data() + i_ + comma, token))
            return false;
        i_ += comma + size;
        any_key_ = true;
        return true;
    }
    bool take(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool text(std::string_view& out) {
        if (!take('"'))
            return false;
        const TextEnd end = scan_text(s_, i_);
        if (end.end == std::string_view::npos || !end.clean)
            return false;
        out = s_.substr(i_, end.end - i_);
        i_ = end.end + 1;
        // Plain ASCII, as paths and hashes mostly are, is UTF-8 with no further look.
        return end.ascii || kev::json::is_valid_utf8(out);
    }
    template <class Int>
    bool number(Int& out) {
        const char* line = s_.data();
        const char* end = line + s_.size();
        const char* p = line + i_;
        const bool negative = p != end && *p == '-';
        if (negative)
            ++p;
        const std::size_t count = digits_at(p, end);
        const char* after = p + count;
        // JSON allows no leading zero, no plus and no fraction; a number of twenty digits
        // may not fit. Such numbers go to the reader.
        if (count == 0 || count > 19 || (*p == '0' && count > 1) ||
            (after != end && (*after == '.' || *after == 'e' || *after == 'E')))
            return false;
        const std::uint64_t value = value_of_digits(line, p, count);
        if constexpr (std::is_signed_v<Int>) {
            constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
            if (value > most + (negative ? 1 : 0))
                return false;
            out = negative ? static_cast<Int>(-static_cast<std::int64_t>(value - 1) - 1)
                           : static_cast<Int>(value);
        } else {
            if (negative || value > std::numeric_limits<Int>::max())
                return false;
            out = static_cast<Int>(value);
        }
        i_ = static_cast<std::size_t>(after - line);
        return true;
    }
    std::string_view s_;
    std::size_t i_ = 0;
    bool any_key_ = false;
};

template <class Int>
Int integer_member(const json& v, const char* key) {
    const auto it = v.find(key);
    if (it == v.end() || !it->is_number_integer())
        return 0;
    return it->get<Int>();
}

bool parse_by_reader(std::string_view line, RecordLine& out) {
    const auto v = kev::json::parse(line);
    if (!v || !v->is_object())
        return false;
    const auto dst = v->find("dst");
    const auto sha = v->find("sha256");
    const auto size = v->find("size");
    const auto src = v->find("src");
    if (dst == v->end() || !dst->is_string() || sha == v->end() || !sha->is_string() ||
        size == v->end() || !size->is_number_unsigned() || src == v->end() || !src->is_string())
        return false;
    out.copied = CopiedFile{};
    out.owned[0] = dst->get<std::string>();
    out.owned[1] = src->get<std::string>();
    out.owned[2] = sha->get<std::string>();
    out.target = out.owned[0];
    out.source = out.owned[1];
    out.sha256 = out.owned[2];
    out.copied.state.size = size->get<std::uint64_t>();
    out.copied.state.mtime_ns = integer_member<std::int64_t>(*v, "mtime");
    // A stamp that does not read is no stamp: the file is then read to know it.
    const auto unsigned_member = [&v](const char* key) -> std::uint64_t {
        const auto it = v->find(key);
        return it != v->end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
    };
    out.copied.target_ino = unsigned_member("ino");
    out.copied.target_ctime_ns =
        out.copied.target_ino != 0 ? integer_member<std::int64_t>(*v, "ctime") : 0;
    out.copied.source_ino = unsigned_member("src_ino");
    out.copied.source_ctime_ns =
        out.copied.source_ino != 0 ? integer_member<std::int64_t>(*v, "src_ctime") : 0;
    return true;
}

}  // namespace

std::string record_line(const std::string& target, const CopiedFile& c) {
    json line{{"dst", target},
              {"mtime", c.state.mtime_ns},
              {"sha256", c.state.sha256},
              {"size", c.state.size},
              {"src", c.source}};
    if (c.target_ino != 0)
        line["ino"] = c.target_ino;
    if (c.target_ctime_ns != 0)
        line["ctime"] = c.target_ctime_ns;
    if (c.source_ino != 0) {
        line["src_ino"] = c.source_ino;
        line["src_ctime"] = c.source_ctime_ns;
    }
    return kev::json::dump_compact(line) + "\n";
}

std::uint64_t sha_key_of(std::string_view sha256) {
    if (sha256.size() < 16)
        return std::hash<std::string_view>{}(sha256);
    // The first sixteen characters of a hash in hex carry 64 bits of it.
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, sha256.data(), 8);
    std::memcpy(&b, sha256.data() + 8, 8);
    std::uint64_t h = a * 0x9E3779B97F4A7C15ull ^ ((b + sha256.size()) * 0xC2B2AE3D27D4EB4Full);
    h ^= h >> 31;
    return h * 0x94D049BB133111EBull ^ (h >> 29);
}

bool parse_record_target(std::string_view line, std::string_view& target) {
    return QuickLine(line).read_target(target);
}

bool parse_record_line(std::string_view line, RecordLine& out) {
    out.copied = CopiedFile{};
    if (QuickLine(line).read(out))
        return true;
    return parse_by_reader(line, out);
}

}  // namespace kev::ops::files
