// What a copy does with the file standing at its target before it writes: its own earlier
// copy (by the order's copy record, not by the current source) is replaced, and set aside
// first as «(прежний снимок)» only where it may be the only copy of what it held (its source
// changed and no folder of the program keeps the former bytes); a file that is neither its
// own copy nor the source's bytes is the studio's edit, set aside as «(изменён)».
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ops/engine/op_message.h"
#include "ops/files/copy_record.h"

namespace kev::ops::files {

enum class Standing {
    Clear,         // nothing of worth stands there: the copy writes
    Same,          // the target holds the incoming bytes already
    EditAside,     // the studio's edit was set aside
    EarlierAside,  // the program's earlier copy, the only one of its bytes, was set aside
    Failed,        // what stands there could not be set aside: nothing may be written
};

// For the file at target (a real path below real_root) about to receive `incoming` from
// source_text (as the log names the source). `also`: the other sources the list copies there,
// the only evidence about a target the record does not know (written by an earlier version).
Standing before_overwrite(const CopyRecord& record, const std::filesystem::path& real_root,
                          const std::filesystem::path& target, const FileState& incoming,
                          const std::string& source_text, const OpSender& sender,
                          const std::filesystem::path* source = nullptr,
                          const std::vector<std::filesystem::path>& also = {});

// The copy's final line of the earlier copies set aside, with its line break ("1 прежний
// снимок сохранён в папках .replaced."); empty for none.
std::string earlier_copies_line(std::uint64_t count);

}  // namespace kev::ops::files
