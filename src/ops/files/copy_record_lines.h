// One line of the order's copy record (album/copied.jsonl): written compact with its keys in
// byte order, read back by a quick scan of that very form, and by the JSON reader for any
// other spelling, so that a record of a hundred thousand lines costs little more to read than
// its bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ops/files/copy_record.h"

namespace kev::ops::files {

struct RecordLine {
    std::string target;
    CopiedFile copied;
};

// The line (with its line feed) that notes copied at target (relative with "/").
std::string record_line(const std::string& target, const CopiedFile& copied);

// The line read back; absent for a line that is not one (cut by a kill, garbled).
std::optional<RecordLine> parse_record_line(std::string_view line);

}  // namespace kev::ops::files
