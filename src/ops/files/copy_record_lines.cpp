#include "ops/files/copy_record_lines.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "util/json.h"

namespace kev::ops::files {

namespace {

using nlohmann::json;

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
    bool key(std::string_view token) {
        const std::size_t comma = any_key_ ? 1 : 0;
        const std::string_view rest = s_.substr(i_);
        if (rest.size() < comma + token.size() || (comma != 0 && rest[0] != ',') ||
            rest.substr(comma, token.size()) != token)
            return false;
        i_ += comma + token.size();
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
        const void* quote = std::memchr(s_.data() + i_, '"', s_.size() - i_);
        if (quote == nullptr)
            return false;
        const auto end = static_cast<std::size_t>(static_cast<const char*>(quote) - s_.data());
        out = s_.substr(i_, end - i_);
        i_ = end + 1;
        // An escape or a control character is left to the JSON reader; plain ASCII, as paths
        // and hashes mostly are, is UTF-8 with no further look.
        bool ascii = true;
        for (const char c : out) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte == '\\' || byte < 0x20)
                return false;
            ascii = ascii && byte < 0x80;
        }
        return ascii || kev::json::is_valid_utf8(out);
    }
    // A whole number as JSON writes it: no plus, no leading zero, no fraction or exponent;
    // anything else (one that does not fit too) goes to the JSON reader.
    template <class Int>
    bool number(Int& out) {
        const char* begin = s_.data() + i_;
        const char* end = s_.data() + s_.size();
        const char* digits = begin != end && *begin == '-' ? begin + 1 : begin;
        if (digits == end || (*digits == '0' && digits + 1 != end &&
                              static_cast<unsigned char>(digits[1] - '0') < 10))
            return false;
        const auto [after, ec] = std::from_chars(begin, end, out);
        if (ec != std::errc() || after == begin ||
            (after != end && (*after == '.' || *after == 'e' || *after == 'E')))
            return false;
        i_ = static_cast<std::size_t>(after - s_.data());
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
    return std::hash<std::string_view>{}(sha256);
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
