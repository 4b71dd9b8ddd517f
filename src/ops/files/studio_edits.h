// A copy writes its target only over its own earlier copy: the copy gives the target the
// source's size and modification time, so a target that has other ones was changed since,
// by the studio, and its bytes are set aside before the new copy takes its place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ops/engine/op_message.h"
#include "util/result.h"

namespace kev::ops::files {

// Where a file of the order folder (real paths) is set aside: the ".replaced" sibling of the
// album's folder that holds it, the sub-folders kept (album/fiolist/11А/x.jpg goes into
// album/fiolist.replaced/11А); outside the album folder, its own folder's sibling.
std::filesystem::path replaced_folder_for(const std::filesystem::path& real_root,
                                          const std::filesystem::path& file);

// A place below the order folder as the log names it: "album\fiolist\11А\x.jpg".
std::string order_place(const std::filesystem::path& real_root, const std::filesystem::path& file);

// Moves file into the folder replaced_folder_for gives, under "{stem}{tag}{ext}" (a number
// added when taken), and returns that place as the log names it.
Result<std::string> set_aside_in_order(const std::filesystem::path& real_root,
                                       const std::filesystem::path& file, const std::string& tag);

enum class EditCheck {
    Clear,     // nothing of the studio's stands at the target
    SetAside,  // the studio's edit was set aside: the copy writes a new file
    Failed,    // the edit could not be set aside: nothing may be written
};

// Sets aside the plain file at target (a real path) when it is neither a copy of the run's
// own (the size and modification time of source or of one of `also`, the other sources its
// list copies there) nor the source's very bytes; logs the move, or the failure as
// "Ошибка копирования …".
EditCheck set_aside_studio_edit(const std::filesystem::path& real_root,
                                const std::filesystem::path& source,
                                const std::filesystem::path& target, const OpSender& sender,
                                const std::vector<std::filesystem::path>& also = {});

// Sets aside the studio's edit at target (a real path) before what `source_text` names is
// written there; logs the move, or the failure as "Ошибка копирования …".
EditCheck set_aside_edit(const std::filesystem::path& real_root,
                         const std::filesystem::path& target, const std::string& source_text,
                         const OpSender& sender);

// The copy's final line of the edits set aside, with its line break ("1 изменённый файл
// сохранён в папках .replaced.", "3 изменённых файла сохранены в папках .replaced."); empty for
// none.
std::string edited_files_line(std::uint64_t count);

}  // namespace kev::ops::files
