// Steps shared by the copy operations: placing a list entry's destination inside the order
// folder and copying the entry's sources there, with the log lines for failures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ops/engine/op_message.h"
#include "ops/engine/order_folder.h"
#include "ops/files/copy_lock.h"
#include "ops/files/copy_record.h"
#include "ops/files/frame_standing.h"
#include "ops/files/real_places.h"
#include "ops/files/source_listing.h"
#include "util/result.h"

namespace kev::ops::files {

// The order folder joined with the service's destination text, its parent folders created
// (failures ignored); the refusal's text when the text leads outside the order folder, into
// the shoot (capturedphotos) or onto album.info.
Result<std::filesystem::path, std::string> place_destination(
    const std::filesystem::path& order_folder, const std::string& dst);

struct CopyRun;
// The same with the run's real places, each folder's worked out and made once a run.
Result<std::filesystem::path, std::string> place_destination(
    CopyRun& run, const std::filesystem::path& order_folder, const std::string& dst);

// The log line for a destination that place_destination refused with `why`.
void log_refused_destination(const OpSender& sender, const std::string& source,
                             const std::string& why);

// What one copy run keeps between its entries.
struct CopyRun {
    // `listed`: how many files the step's list names, which bounds the copy record it reads
    // (once, compacting it when no other copy runs); a record set aside is logged to sender.
    // `place`: what of the order folder was there when the step began.
    CopyRun(const std::filesystem::path& order_folder, const OrderPlace& place,
            std::uint64_t listed, const OpSender& sender);

    // Whether the order folder or its album.info is gone since the step began: looked at again
    // until it is, the refusal then kept in `moved`. A run that finds it gone writes nothing
    // more.
    bool order_moved();

    OrderPlace in_place;
    std::optional<std::string> moved;
    CopyRunLock lock;  // taken first: stale temporaries go before anything is listed
    RealPlaces places;
    std::filesystem::path real_root;  // the order folder, links followed
    SourceListing listing;
    CopyRecord record;                        // what the copies of the order wrote
    FrameRecords frames{real_root, record};   // which frame of album/jpg is which
    std::set<std::filesystem::path> written;  // real targets written or kept so far
    std::uint64_t edits = 0;                  // the studio's edits set aside
    std::uint64_t earlier = 0;                // earlier copies set aside as former shots
    // Every source the list copies to a target (by the target's joined path): the target is
    // the run's own copy when it matches any of them, also one that a later entry replaces.
    // Worked out at the first copy that needs it: a repeated copy with nothing changed never
    // does.
    std::map<std::filesystem::path, std::vector<std::filesystem::path>> sources_of;
    std::function<void()> list_sources;
    // Files that could not be written for their target's reason (its folder takes no file, the
    // disk is full), and the first such reason as the log names it.
    std::uint64_t target_faults = 0;
    std::string target_fault;
};

// Ends the step with the midway refusal when the order is gone (Done sent); false otherwise.
bool ended_as_moved(CopyRun& run, const OpSender& sender);

// The step's final error when it wrote none of its files, all for their target's reason;
// absent otherwise. `counts_line` is the step's own line of counts.
std::optional<std::string> nothing_written_error(const CopyRun& run, std::uint64_t written,
                                                 const std::string& counts_line);

struct SourceCopies {
    std::uint64_t copied = 0;
    std::uint64_t kept = 0;  // processed frames of album/jpg left as they are
};

// Copies each source to the target copy_target_path gives for it, never writing outside the
// order folder, over a processed frame (before_frame_copy), over the program's own earlier
// copy or over the studio's edit of a target (before_overwrite), each copy noted in the
// order's copy record before it is written; failures are logged as "Ошибка копирования …". With
// count_files, a target the run has written already is logged as a repeat and not counted a second
// time, so the count stays one of files.
SourceCopies copy_sources(const std::vector<std::filesystem::path>& sources,
                          const std::filesystem::path& destination, const OpSender& sender,
                          CopyRun& run, bool count_files = false);

// Where a copy-list entry's src is read from: the folder it is relative to (absent when that
// folder leads outside the order folder, so the source counts as missing), or, when skip_line
// is not empty, nowhere: the entry counts as missing and skip_line is logged instead.
struct EntryBase {
    std::optional<std::filesystem::path> folder;
    std::string skip_line;
};

using EntryBaseOf = std::function<EntryBase(const nlohmann::json& item, const std::string& src)>;

struct CopyCounts {
    std::uint64_t copied = 0;
    std::uint64_t missing = 0;
    std::uint64_t kept = 0;
};

// A later entry that names a file an earlier entry of the same list wrote replaces it. Counted:
// each copy counts; FilesWritten: the repeat is logged and the file counts once.
enum class RepeatedTarget { Counted, FilesWritten };

// Copies the entries of a copy list ({"src", "dst"} objects; entries without both are passed
// over): each src, a glob read from the folder base_of gives, goes to dst in the order folder.
// Reports progress (0, n) first, then after every progress_every-th entry and the last one.
// `unwritten`, when given, gets each destination (as joined) for which the entry wrote or
// kept nothing, and `missing` those of them whose entry found no source.
CopyCounts copy_listed_files(const std::filesystem::path& order_folder, const nlohmann::json& list,
                             const EntryBaseOf& base_of, std::uint64_t progress_every,
                             const OpSender& sender, CopyRun& run,
                             RepeatedTarget repeated = RepeatedTarget::Counted,
                             std::vector<std::filesystem::path>* unwritten = nullptr,
                             std::vector<std::filesystem::path>* missing = nullptr);

// Creates album/cr3 and album/jpg in the order folder (failures ignored).
void create_album_raw_folders(const std::filesystem::path& order_folder);
void create_album_raw_folders(CopyRun& run, const std::filesystem::path& order_folder);

}  // namespace kev::ops::files
