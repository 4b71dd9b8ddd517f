// Strict reading and exact writing of records, driven by each record's
// visit_fields(visitor, record), which names its fields in declared order. A record is read
// from an object (keys matched exactly, unknown keys skipped, a key twice refused) or from an
// array of its field values in declared order (missing tail values take their defaults, a
// surplus value is refused).
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json/document.h"
#include "util/json/pretty_writer.h"
#include "util/json/quiet_count.h"

namespace kev::json::record_io {

using nlohmann::json;

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T>
struct is_string_map<std::map<std::string, T>> : std::true_type {};

template <class R>
bool read_record(const json& j, R& out);

inline const std::string& json_dup_mark() {
    return kev::json::DUPLICATE_MARK;
}

template <class T>
bool read_value(const json& j, T& out) {
    if constexpr (std::is_same_v<T, QuietCount>) {
        // Not known when it does not read; the record still reads (see record_reader.h).
        if (!read_value(j, out.value))
            out.value = 0;
        return true;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!j.is_string())
            return false;
        out = j.get_ref<const std::string&>();
        return true;
    } else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>) {
        if (j.is_null()) {
            out.reset();
            return true;
        }
        std::uint64_t v = 0;
        if (!read_value(j, v))
            return false;
        out = v;
        return true;
    } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::uint32_t>) {
        if (!j.is_number_unsigned())
            return false;
        const auto v = j.get<std::uint64_t>();
        if (v > std::numeric_limits<T>::max())
            return false;
        out = static_cast<T>(v);
        return true;
    } else if constexpr (is_vector<T>::value) {
        if (!j.is_array())
            return false;
        out.clear();
        out.reserve(j.size());
        for (const json& e : j) {
            typename T::value_type item{};
            if (!read_record(e, item))
                return false;
            out.push_back(std::move(item));
        }
        return true;
    } else if constexpr (is_string_map<T>::value) {
        // A key given twice is no error here: the parser has kept the later entry.
        if (!j.is_object())
            return false;
        out.clear();
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (it.key() == json_dup_mark())
                continue;
            typename T::mapped_type item{};
            if (!read_record(it.value(), item))
                return false;
            out.emplace_hint(out.end(), it.key(), std::move(item));
        }
        return true;
    } else {
        return read_record(j, out);
    }
}

struct ObjectReader {
    const json& object;
    bool ok = true;
    template <class T>
    void operator()(const char* key, T& field) {
        if (!ok)
            return;
        auto it = object.find(key);
        if (it != object.end())
            ok = read_value(*it, field);
    }
};

struct ArrayReader {
    const json& array;
    std::size_t index = 0;
    bool ok = true;
    template <class T>
    void operator()(const char*, T& field) {
        if (ok && index < array.size())
            ok = read_value(array[index], field);
        ++index;
    }
};

template <class R>
bool read_record(const json& j, R& out) {
    out = R{};
    if (j.is_object()) {
        if (kev::json::has_duplicate_mark(j))
            return false;
        ObjectReader reader{j};
        visit_fields(reader, out);
        return reader.ok;
    }
    if (j.is_array()) {
        ArrayReader reader{j};
        visit_fields(reader, out);
        return reader.ok && j.size() <= reader.index;
    }
    return false;
}

// Parses text (strictly: one value, no byte-order mark) and reads it as the record.
template <class R>
std::optional<R> decode(std::string_view text) {
    auto parsed = kev::json::parse_marking_duplicates(text);
    if (!parsed)
        return std::nullopt;
    R out{};
    if (!read_record(*parsed, out))
        return std::nullopt;
    return out;
}

template <class R>
void write_record(PrettyWriter& w, const R& record);

template <class T>
void write_value(PrettyWriter& w, const T& v) {
    if constexpr (std::is_same_v<T, std::string>) {
        w.string(v);
    } else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>) {
        if (v)
            w.number(*v);
        else
            w.null();
    } else if constexpr (std::is_integral_v<T>) {
        w.number(v);
    } else if constexpr (is_vector<T>::value) {
        w.open_array();
        for (const auto& e : v)
            write_record(w, e);
        w.close_array();
    } else if constexpr (is_string_map<T>::value) {
        w.open_object();
        for (const auto& [k, e] : v) {
            w.key(k);
            write_record(w, e);
        }
        w.close_object();
    } else {
        write_record(w, v);
    }
}

struct FieldWriter {
    PrettyWriter& w;
    template <class T>
    void operator()(const char* key, const T& field) {
        if constexpr (std::is_same_v<T, QuietCount>) {
            if (field.value == 0)
                return;
            w.key(key);
            w.number(field.value);
        } else {
            w.key(key);
            write_value(w, field);
        }
    }
};

template <class R>
void write_record(PrettyWriter& w, const R& record) {
    w.open_object();
    FieldWriter fields{w};
    visit_fields(fields, record);
    w.close_object();
}

template <class R>
std::string encode(const R& record) {
    PrettyWriter w;
    write_record(w, record);
    return w.take();
}

// Whether encode(record) would give exactly bytes; nothing is kept but a small buffer.
template <class R>
bool encodes_to(const R& record, std::string_view bytes) {
    PrettyWriter w = PrettyWriter::comparing_with(bytes);
    write_record(w, record);
    return w.matches();
}

}  // namespace kev::json::record_io
