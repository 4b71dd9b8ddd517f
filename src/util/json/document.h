// JSON documents for every module: a strict reader that can tell duplicate keys, and writers
// that never throw (invalid UTF-8 is replaced, not fatal).
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace kev::json {

// Arrays and objects may nest this deep in any parsed text; deeper text is refused before the
// reader builds anything, since writing or walking such a value back recurses once per level.
inline constexpr std::size_t MAX_DEPTH = 256;

// Parses one JSON value. Only blank, tab, CR and LF may surround it; a byte-order mark or any
// other trailing text is an error. The error text is the JSON reader's own, or a text of its
// own for nesting deeper than MAX_DEPTH.
Result<nlohmann::json> parse(std::string_view text);

// Like parse, but an object in which a key occurs twice is kept with the extra member
// DUPLICATE_MARK (a key no parsed document can hold, since it is not valid UTF-8), so that
// record readers working on the parsed value can still refuse it.
Result<nlohmann::json> parse_marking_duplicates(std::string_view text);
inline const std::string DUPLICATE_MARK =
    "\xff\xfe"
    "duplicate-key";
bool has_duplicate_mark(const nlohmann::json& object);

// Parses and fails on a duplicate key anywhere in the document.
Result<nlohmann::json> parse_strict(std::string_view text);

// Why a text a person wrote is not one JSON value, in Russian, for a message of the reader's
// own: what is wrong, where (line and column from 1, in characters; 0 when the place is not
// known) and the key of the top-level object it lies under, once one has been read.
struct TextFault {
    std::string what;
    std::size_t line = 0;
    std::size_t column = 0;
    std::string top_key;
};
// Like parse_strict for a file a person edits: a leading UTF-8 byte-order mark, which many
// editors write, is skipped; a key given twice is a fault that names the key.
Result<nlohmann::json, TextFault> parse_edited(std::string_view text);

// The members named in names at the top of the JSON object in text, read without building the
// rest of the document: a reply of many megabytes costs no more than its own text. Absent when
// parse would refuse the text or it is not an object. A member whose value is an array or an
// object comes out as an empty one of its kind; a repeated key gives its last value, as parse
// keeps it.
std::optional<nlohmann::json> read_top_members(std::string_view text,
                                               std::initializer_list<std::string_view> names);

// The string member key of value, or "" when value is not an object, has no such member or it
// is not a string.
std::string text_member(const nlohmann::json& value, const char* key);

// Compact text; objects come out in sorted key order (nlohmann's default map).
std::string dump_compact(const nlohmann::json& value);
// Pretty text with the given indent.
std::string dump_pretty(const nlohmann::json& value, int indent = 2);
// A JSON string literal for text (only ", \ and control characters escaped).
std::string quote(std::string_view text);

// True when text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace kev::json
