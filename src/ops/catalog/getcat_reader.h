// The getcat reply read straight into a ServerCatalog as its text goes by, without a JSON
// document in between: the catalogs of large studios run to hundreds of megabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "ops/catalog/server_catalog.h"

namespace kev::ops::catalog {

struct GetcatRead {
    enum class Kind {
        Catalog,       // catalog holds the reply's cities
        ServiceError,  // the reply's string "error"; text holds it unchanged
        NoCities,      // valid JSON without an array "cities"
        NotJson,       // text holds the JSON reader's message
    };
    Kind kind = Kind::Catalog;
    ServerCatalog catalog;
    std::string text;
};

// The same rules as parse_getcat_reply on the parsed value (where a key occurs twice in an
// object, the later one counts, as in a parsed document); the text must be one JSON value,
// with nothing but JSON white space around it and no byte-order mark.
// block: the most taken from the stream at a time.
GetcatRead read_getcat_reply(std::istream& in, std::size_t block = 64 * 1024);
GetcatRead read_getcat_reply(std::string_view text);
// The same through the JSON library's own event parser, which the reader above must agree with
// on every text (its tests and fuzz target compare them); a text holding a NUL byte, which that
// parser takes for the end of the text, is refused here as by the reader above.
GetcatRead read_getcat_reply_with_library(std::string_view text);

}  // namespace kev::ops::catalog
