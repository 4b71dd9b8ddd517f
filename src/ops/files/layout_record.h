// The order's note of what the last selection laid out in a folder (album/fiolist for the
// albums, album/sotr_photos for the teachers' portraits): each file by its path relative to
// the folder without its last extension ("11А/Борисов Иван", "11А/mount"). A new layout
// sets aside what an earlier one placed and it no longer names, and the builds send only
// what it names; files the studio put there itself are never in the note, so never moved.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ops/engine/op_message.h"
#include "util/result.h"

namespace kev::ops::files {

using LaidOut = std::set<std::string>;

// album/fiolist → album/fiolist.layout.json (folder is always {order}/album/{name}).
std::filesystem::path layout_record_of(const std::filesystem::path& folder);

// file's place below folder, "/" between parts, without its last extension; empty when file
// does not lie below folder or its name is no text.
std::string laid_out_stem(const std::filesystem::path& folder, const std::filesystem::path& file);
// The same with the extension kept.
std::string laid_out_path(const std::filesystem::path& folder, const std::filesystem::path& file);

// The note of folder; absent when there is none or it does not read (then nothing is known of
// an earlier layout and a build takes every file as ever).
std::optional<LaidOut> read_laid_out(const std::filesystem::path& folder);
Status write_laid_out(const std::filesystem::path& folder, const LaidOut& stems);

// Notes stems and logs a failure ("Не записан …").
void note_layout(const std::filesystem::path& folder, const LaidOut& stems, const OpSender& sender);

// Before a new layout writes anything: notes what it names beside what earlier ones placed, so
// that what a killed run placed is known as the program's own to the next one; returns both.
LaidOut note_layout_start(const std::filesystem::path& folder, const LaidOut& earlier,
                          const LaidOut& named, const OpSender& sender);

struct NewLayout {
    LaidOut earlier;             // what the note held before this layout
    LaidOut named;               // the stems the new layout names
    std::set<std::string> kept;  // laid_out_path of the files it wrote or kept this run
    LaidOut kept_stems;          // stems whose every file stays
    LaidOut unfilled;            // stems the new layout names but could not fill this run
};

// Sets aside, into the folder's ".replaced" sibling with the sub-folders kept, every plain
// file below folder (at any depth when `deep`, else directly in it) that an earlier layout
// placed and the new one leaves: its stem is in `earlier`, it is not among `kept` and its stem
// not among `kept_stems`; so also the earlier file of a name the new layout could not fill
// (its source missing), which must not pass for the new one. Each move is logged; returns how
// many went.
std::uint64_t set_aside_earlier_layout(const std::filesystem::path& real_root,
                                       const std::filesystem::path& folder, const NewLayout& layout,
                                       bool deep, const OpSender& sender);

// The copy's final line naming the files the layout could not fill (places as the log names
// them), with its line break; empty for none.
std::string unfilled_line(const std::vector<std::string>& places);

// The copy's final line of the files set aside, with its line break; empty for none.
std::string earlier_layout_line(std::uint64_t count, const std::string& folder_text);

}  // namespace kev::ops::files
