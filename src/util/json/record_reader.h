// The strict reader of the program's own record files, straight from the bytes into the records
// (the catalog's files reach tens of megabytes, and a general JSON reader spent most of a pull on
// them).
// Exactly one JSON text with only blank, tab, CR and LF around it; no byte-order mark; strings
// well-formed UTF-8 with the JSON escapes; nesting no deeper than kev::json::MAX_DEPTH. A record
// is an object (keys matched exactly, unknown keys skipped with their values, any key twice
// refusing the file) or an array of its field values in declared order (missing tail values
// take their defaults, a surplus value refuses the file); inside a map of records a later key
// wins, and the entries of keys the caller names are checked and dropped. Records name their
// fields through visit_fields (see record_io.h).
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "util/json/record_io.h"
#include "util/json/scanner.h"

namespace kev::json::record_reader {

// Says of a key of a map of records whether its entry is to be checked and then dropped.
using KeySkip = std::function<bool(std::string_view key)>;

class Reader : public JsonScanner {
  public:
    explicit Reader(std::string_view text, const KeySkip* skip = nullptr)
        : JsonScanner(text), skip_(skip) {}

    template <class R>
    bool document(R& out) {
        skip_ws();
        if (!record(out))
            return false;
        skip_ws();
        return p_ == end_;
    }

  private:
    template <class T>
    bool value(T& out) {
        skip_ws();
        if (p_ == end_)
            return false;
        if constexpr (std::is_same_v<T, QuietCount>) {
            // A count a record keeps for its own bookkeeping: one that does not read is not
            // known (0), and the rest of the record still reads.
            const char* at = p_;
            if (whole(out.value))
                return true;
            p_ = at;
            out.value = 0;
            return skip_value();
        } else if constexpr (std::is_same_v<T, std::string>) {
            return *p_ == '"' && string(&out);
        } else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>) {
            if (*p_ == 'n') {
                out.reset();
                return literal("null");
            }
            std::uint64_t v = 0;
            if (!whole(v))
                return false;
            out = v;
            return true;
        } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::uint32_t>) {
            return whole(out);
        } else if constexpr (record_io::is_vector<T>::value) {
            return list(out);
        } else if constexpr (record_io::is_string_map<T>::value) {
            return map(out);
        } else {
            return record(out);
        }
    }

    // The array or object at p_ (open is its bracket): element() reads each element (for an
    // object, its key too) and says whether it read; the separators and the closing bracket are
    // read here.
    template <class Element>
    bool elements(char open, char close, Element element) {
        if (*p_ != open || !enter())
            return false;
        if (take(close)) {
            leave();
            return true;
        }
        for (bool more = true; more;) {
            if (!element() || !next(close, more))
                return false;
        }
        return true;
    }

    template <class E>
    bool list(std::vector<E>& out) {
        out.clear();
        return elements('[', ']', [&] {
            out.emplace_back();
            return value(out.back());
        });
    }

    template <class E>
    bool map(std::map<std::string, E>& out) {
        out.clear();
        return elements('{', '}', [&] {
            std::string_view k;
            if (!member_key(k))
                return false;
            if (skip_ != nullptr && (*skip_)(k)) {
                E dropped{};
                return value(dropped);
            }
            // The files hold their keys in order, so the place is mostly the end.
            typename std::map<std::string, E>::iterator slot;
            if (out.empty() || std::string_view(out.rbegin()->first) < k) {
                slot = out.emplace_hint(out.end(), std::string(k), E{});
            } else {
                slot = out.try_emplace(std::string(k)).first;
                slot->second = E{};  // a later entry under the same key replaces the earlier one
            }
            return value(slot->second);
        });
    }

    // Reads the value of the field whose name is key; found stays false for an unknown key.
    struct ByName {
        Reader& reader;
        std::string_view key;
        std::uint32_t& seen;
        bool found = false;
        bool ok = true;
        std::uint32_t index = 0;
        template <class T>
        void operator()(const char* name, T& field) {
            if (!found && key == name) {
                found = true;
                const std::uint32_t bit = 1u << index;
                ok = (seen & bit) == 0 && reader.value(field);
                seen |= bit;
            }
            ++index;
        }
    };

    // Reads the fields in declared order while the array has elements.
    struct InOrder {
        Reader& reader;
        bool more = true;
        bool ok = true;
        template <class T>
        void operator()(const char*, T& field) {
            if (ok && more)
                ok = reader.value(field) && reader.next(']', more);
        }
    };

    // out holds its defaults already (a fresh element, map slot or document).
    template <class R>
    bool record(R& out) {
        if (p_ == end_)
            return false;
        if (*p_ == '[') {
            if (!enter())
                return false;
            InOrder fields{*this};
            if (take(']')) {
                leave();
                fields.more = false;
            }
            visit_fields(fields, out);
            return fields.ok && !fields.more;  // more left: a surplus value
        }
        std::uint32_t seen = 0;
        std::vector<std::string> unknown;
        return elements('{', '}', [&] {
            std::string_view k;
            if (!member_key(k))
                return false;
            ByName field{*this, k, seen};
            visit_fields(field, out);
            if (!field.ok)
                return false;
            if (field.found)
                return true;
            for (const std::string& u : unknown) {
                if (u == k)
                    return false;
            }
            unknown.emplace_back(k);
            return skip_value();
        });
    }

    const KeySkip* skip_;
};

// Nothing unless text is exactly one record of type R under the rules above.
template <class R>
std::optional<R> decode(std::string_view text, const KeySkip* skip = nullptr) {
    std::optional<R> out(std::in_place);
    Reader reader(text, skip);
    if (!reader.document(*out))
        return std::nullopt;
    return out;
}

}  // namespace kev::json::record_reader
