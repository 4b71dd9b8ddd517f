// The order's own records of the files the program put into album/jpg: the retouched results
// (album/retouch_placed.jsonl) and the service's processed photos (album/ai_placed.jsonl).
// They lie in the order folder, so every install working on the order reads the same, and
// they are never pruned: a file that holds bytes the program placed is no shot, whatever its
// name now and whether its original still stands in album/jpg.bak.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kev::ops::files {

// The retouch's journal of the results it is placing, beside its pending store, has the name
// too.
inline constexpr const char* RETOUCH_PLACED_RECORD_NAME = "retouch_placed.jsonl";
// The order's note of the processed photos put into album/jpg, in its album folder: a line
// each, written before the photo takes its place. A photo that came where no frame stood has
// no reserve copy, and only this note tells it from a shot.
inline constexpr const char* AI_PLACED_NAME = "ai_placed.jsonl";

// A file the program put into album/jpg, as a line of these records notes it.
struct PlacedResult {
    std::string name;  // the frame's file name in album/jpg
    std::uint64_t size = 0;
    std::string sha256;  // hex
};

// Lines of the same form in a file of the caller's choosing, with no lock: appended and
// flushed to disk (a failure ignored), and read back by id, a later line of an id winning.
void append_placed_line(const std::filesystem::path& file, const std::string& id,
                        const PlacedResult& result);
std::map<std::string, PlacedResult> read_placed_lines(const std::filesystem::path& file);

// Whether the file holds exactly the noted result.
bool holds_placed_result(const std::filesystem::path& file, const PlacedResult& result);

// album/retouch_placed.jsonl and album/ai_placed.jsonl of a frame folder (album/jpg).
std::filesystem::path retouch_placement_record_of(const std::filesystem::path& frame_folder);
std::filesystem::path ai_placement_record_of(const std::filesystem::path& frame_folder);

struct PlacementEntry {
    std::string key;  // the job id or, for a processed photo, the frame's name
    PlacedResult placed;
};

// Every readable line of a record, in file order (lines as the base folder's journal writes
// them). A line cut by a kill is skipped; a whole line that a later append glued onto the
// cut one is still read. A missing file, a link or anything but a plain file reads as empty.
std::vector<PlacementEntry> read_placement_record(const std::filesystem::path& file);

// Appends one line and flushes it to disk before returning; a cut last line is closed first
// so that it does not swallow this one. Never follows a link at the record's place. A
// failure is ignored: the file is still placed, only less is known of it later.
void append_placement_line(const std::filesystem::path& file, const std::string& key,
                           const PlacedResult& placed);

// What the records of one order say about the files of its album/jpg.
class PlacedFiles {
  public:
    explicit PlacedFiles(const std::filesystem::path& frame_folder);

    // Whether the file holds bytes the program placed as a result or a processed photo;
    // only a file of a recorded size is read.
    bool holds_placed(const std::filesystem::path& file) const;
    // Whether a processed photo of the service was ever placed under this name, also by a
    // line cut by a kill or a damaged disk as long as the name can still be read there.
    bool ai_name(const std::string& name) const;
    // Whether a file of the frame folder, under whatever name, holds a retouch result placed
    // for the frame of this name.
    bool result_stands(const std::string& name) const;

  private:
    std::filesystem::path frame_folder_;
    std::map<std::uint64_t, std::set<std::string>> digests_by_size_;
    std::multimap<std::string, PlacedResult> results_by_name_;
    std::set<std::string> ai_names_;
    std::string ai_note_;  // the note's text, for the names of lines that do not read
};

}  // namespace kev::ops::files
