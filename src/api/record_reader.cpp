/*
 * Takes values out of parsed JSON with strict types and puts them into a record's fields.
 * read_record runs the caller's list of Field readers, by key or by position, and adds the key or
 * index to the error of the one that failed. The integer and string readers write to out only once
 * the value is accepted.
 */
#include "api/record_reader.h"

#include <fmt/format.h>

#include "util/json.h"

namespace kev::api::detail {

using nlohmann::json;

namespace {

std::string type_of(const json& v) {
    return v.type_name();
}

}  // namespace

// Fields read before a failure keep their new values, so the caller must drop the whole record on
// an error.
Status read_record(const json& value, const std::vector<Field>& fields) {
    if (value.is_array()) {
        // Tested ahead of the loop, which would otherwise index past the end of fields.
        if (value.size() > fields.size()) {
            return fail(fmt::format("invalid length {}, expected at most {} elements", value.size(),
                                    fields.size()));
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto st = fields[i].read(value[i]); !st) {
                return fail(Error(st.error()).context(fmt::format("element {}", i)));
            }
        }
        return ok_status();
    }
    if (!value.is_object())
        return fail(fmt::format("invalid type: {}, expected a record", type_of(value)));
    // The object itself holds one value per key, so a repeat can be seen only by the mark the
    // parser left.
    if (kev::json::has_duplicate_mark(value))
        return fail("duplicate field in a record");
    for (const auto& f : fields) {
        auto it = value.find(f.key);
        if (it == value.end())
            continue;
        if (auto st = f.read(*it); !st) {
            return fail(Error(st.error()).context(fmt::format("field `{}`", f.key)));
        }
    }
    return ok_status();
}

Status read_u64(const json& v, std::uint64_t& out) {
    // Values built in code hold small integers as signed; parsed ones never do when >= 0.
    if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= 0) {
        out = static_cast<std::uint64_t>(v.get<std::int64_t>());
        return ok_status();
    }
    // Left for refusal here are negative numbers, fractions such as 1.0 and everything that is no
    // number.
    if (!v.is_number_unsigned()) {
        return fail(fmt::format("invalid type: {}, expected an unsigned integer", type_of(v)));
    }
    out = v.get<std::uint64_t>();
    return ok_status();
}

Status read_i64(const json& v, std::int64_t& out) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        // 9223372036854775808 is one too many for the signed type and would turn negative in the
        // cast.
        if (u > static_cast<std::uint64_t>(INT64_MAX))
            return fail("integer out of range for i64");
        out = static_cast<std::int64_t>(u);
        return ok_status();
    }
    // is_number_integer is true for unsigned values too, which is why they are dealt with above.
    if (!v.is_number_integer()) {
        return fail(fmt::format("invalid type: {}, expected an integer", type_of(v)));
    }
    out = v.get<std::int64_t>();
    return ok_status();
}

Status read_text(const json& v, std::string& out) {
    if (!v.is_string())
        return fail(fmt::format("invalid type: {}, expected a string", type_of(v)));
    out = v.get<std::string>();
    return ok_status();
}

void read_any_text(const json& v, std::string& out, const char* null_text) {
    if (v.is_null()) {
        out = null_text;
    } else if (v.is_string()) {
        out = v.get<std::string>();
    } else {
        out = kev::json::dump_compact(v);
    }
}

}  // namespace kev::api::detail
