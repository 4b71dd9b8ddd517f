// One line of the order's copy record (album/copied.jsonl): written compact with its keys in
// byte order, read back by a plain scan of that very form (the keys in their places, the texts
// up to their quote, the numbers by from_chars), and by the JSON reader for any other spelling.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ops/files/copy_record.h"

namespace kev::ops::files {

// One line as read: the texts point into the line, or into `owned` when the JSON reader read
// it; the numbers are in `copied`, whose texts stay empty.
struct RecordLine {
    std::string_view target;
    std::string_view source;
    std::string_view sha256;
    CopiedFile copied;
    std::string owned[3];
};

// The line (with its line feed) that notes copied at target (relative with "/").
std::string record_line(const std::string& target, const CopiedFile& copied);

// The target of a line in the writer's own form, the rest of it unread; false for a line of
// any other form, which parse_record_line then reads.
bool parse_record_target(std::string_view line, std::string_view& target);

// Reads the line back into out (which must stay where it is while its texts are used); false
// for a line that is not one (cut by a kill, garbled).
bool parse_record_line(std::string_view line, RecordLine& out);

// A number that tells hashes apart without holding their text: two texts of one key are the
// same hash but for odds far below any disk's, which a reading back of the lines settles.
std::uint64_t sha_key_of(std::string_view sha256);

}  // namespace kev::ops::files
