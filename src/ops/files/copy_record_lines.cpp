#include "ops/files/copy_record_lines.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "util/json.h"

namespace kev::ops::files {

namespace {

using nlohmann::json;

// The keys a line may hold, in the byte order a compact writer puts them in.
enum Key { CTIME, DST, INO, MTIME, SHA256, SIZE, SRC, SRC_CTIME, SRC_INO, KEY_COUNT };
constexpr std::string_view KEY_NAMES[KEY_COUNT] = {"ctime", "dst", "ino",       "mtime",  "sha256",
                                                   "size",  "src", "src_ctime", "src_ino"};

// The scan of the writer's own form: keys known and ascending, texts without escapes,
// integers plain. Anything else is left to the JSON reader, which decides as ever.
class QuickLine {
  public:
    explicit QuickLine(std::string_view text) : s_(text) {}

    bool read(RecordLine& out) {
        bool seen[KEY_COUNT] = {};
        if (!take('{'))
            return false;
        int last = -1;
        for (;;) {
            std::string_view name;
            if (!text(name))
                return false;
            int key = 0;
            while (key < KEY_COUNT && KEY_NAMES[key] != name)
                ++key;
            if (key == KEY_COUNT || key <= last || !take(':'))
                return false;
            last = key;
            seen[key] = true;
            if (!value(static_cast<Key>(key), out))
                return false;
            if (take(','))
                continue;
            if (!take('}'))
                return false;
            break;
        }
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r'))
            ++i_;
        return i_ == s_.size() && seen[DST] && seen[SHA256] && seen[SIZE] && seen[SRC];
    }

  private:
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
        const std::size_t start = i_;
        while (i_ < s_.size() && s_[i_] != '"') {
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '\\' || c < 0x20)
                return false;
            ++i_;
        }
        if (i_ == s_.size())
            return false;
        out = s_.substr(start, i_ - start);
        ++i_;
        return kev::json::is_valid_utf8(out);
    }
    template <class Int>
    bool number(Int& out) {
        const char* first = s_.data() + i_;
        const char* end = s_.data() + s_.size();
        const bool negative = first != end && *first == '-';
        const char* digits = negative ? first + 1 : first;
        // JSON allows no leading zero, no plus and no fraction: such numbers go to the reader.
        if (digits == end || *digits < '0' || *digits > '9' ||
            (*digits == '0' && digits + 1 != end && digits[1] >= '0' && digits[1] <= '9'))
            return false;
        const auto [ptr, ec] = std::from_chars(first, end, out);
        if (ec != std::errc() || (ptr != end && (*ptr == '.' || *ptr == 'e' || *ptr == 'E')))
            return false;
        i_ = static_cast<std::size_t>(ptr - s_.data());
        return true;
    }
    bool value(Key key, RecordLine& out) {
        switch (key) {
            case DST:
                return text(out.target);
            case SHA256:
                return text(out.sha256);
            case SRC:
                return text(out.source);
            case SIZE:
                return number(out.copied.state.size);
            case MTIME:
                return number(out.copied.state.mtime_ns);
            case INO:
                return number(out.copied.target_ino);
            case CTIME:
                return number(out.copied.target_ctime_ns);
            case SRC_INO:
                return number(out.copied.source_ino);
            case SRC_CTIME:
                return number(out.copied.source_ctime_ns);
            case KEY_COUNT:
                break;
        }
        return false;
    }

    std::string_view s_;
    std::size_t i_ = 0;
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

bool parse_record_line(std::string_view line, RecordLine& out) {
    out.copied = CopiedFile{};
    if (QuickLine(line).read(out))
        return true;
    return parse_by_reader(line, out);
}

}  // namespace kev::ops::files
