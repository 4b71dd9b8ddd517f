// The result files of a done job, written into the order's album/albumlayouts while the done
// event streams in: each result text (standard base64 of gzip data) is decoded, unpacked and
// written to a temporary file in its folder as it arrives, and the files take their names
// only once the event is complete and says "done". Memory holds the rest of the event (its
// progress, status and error), the texts waiting for the workers and, within a fixed share,
// the files being unpacked (see result_unpack.h); never the whole event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ops/engine/op_message.h"
#include "ops/layouts/event_stream.h"
#include "util/result.h"

namespace kev::ops::layouts {

inline constexpr std::size_t RESULT_FILE_LIMIT = std::size_t{512} << 20;
// The bytes written for all the files of one event together (refused ones included).
inline constexpr std::uint64_t RESULT_EVENT_LIMIT = std::uint64_t{4} << 30;
// Result entries of one event, over all its data lines.
inline constexpr std::size_t RESULT_ENTRY_LIMIT = 10000;
// What the result files leave free on the folder's disk.
inline constexpr std::uint64_t FREE_SPACE_RESERVE = std::uint64_t{64} << 20;

// The bytes the file system of the folder still gives to this user; nothing when unknown.
std::optional<std::uint64_t> folder_free_space(const std::filesystem::path& folder);

struct ResultLimits {
    std::size_t file_bytes = RESULT_FILE_LIMIT;
    std::uint64_t event_bytes = RESULT_EVENT_LIMIT;
    std::size_t entries = RESULT_ENTRY_LIMIT;
    std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space =
        folder_free_space;
};

// What the data lines of one event share: the workers that write their result files and the
// limits on all of them together. The bytes the files may take are fixed when the first
// entry begins: the event's limit, or the folder's free space less FREE_SPACE_RESERVE when
// that is smaller.
class ResultBatch {
  public:
    explicit ResultBatch(std::filesystem::path order_folder, ResultLimits limits = {});
    ~ResultBatch();  // stops the workers; the readers go after it
    ResultBatch(const ResultBatch&) = delete;
    ResultBatch& operator=(const ResultBatch&) = delete;

    // Why the event's files cannot be written (too many entries, too many bytes), once so.
    std::optional<std::string> refusal() const;

    struct State;

  private:
    friend class EventDataReader;
    std::unique_ptr<State> state_;
};

// Reads one data line of an event. A result entry is refused (with a Log line each, when the
// event is committed) for a name that is empty, holds NUL, ":" (a drive or a stream) or ".."
// anywhere, or begins with "/"; a name whose folders are missing or are symbolic links; a
// value that is no text, no base64 or no gzip data, or unpacks to more than the file limit;
// a failed write. No folders are made for an entry. A refused entry's temporary file is
// removed as soon as it is refused.
class EventDataReader {
  public:
    // With a batch of its own.
    explicit EventDataReader(std::filesystem::path order_folder,
                             std::size_t rest_limit = EVENT_BUFFER_LIMIT, ResultLimits limits = {});
    // Sharing the batch of the event's other data lines; the batch must be destroyed first.
    EventDataReader(ResultBatch& batch, std::size_t rest_limit);
    ~EventDataReader();  // files not committed are removed
    EventDataReader(const EventDataReader&) = delete;
    EventDataReader& operator=(const EventDataReader&) = delete;

    // False once the line without its result texts outgrows rest_limit, or the event has
    // more entries than the batch takes (the bytes written are checked at the commit).
    bool feed(std::string_view bytes);
    // The line's data with every result text given as "" (valid JSON when the data is).
    const std::string& rest() const;
    // The batch's refusal, once it refuses the event.
    std::optional<std::string> refusal() const;
    // The result entries read on this line so far, refused ones included.
    std::size_t entry_count() const;
    // For a done job: gives the files their names, in name order (byte order); of the entries
    // that lead to the same file only the last in that order is written (and flushed first
    // when it replaces a file); logs each refused entry. Returns the names written ("/" form),
    // in that order, or the batch's refusal, with nothing written.
    Result<std::vector<std::string>, std::string> commit(const OpSender& sender);
    // For any other event: removes the files.
    void discard();

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// The whole data of a done event at once (see EventDataReader): writes its result files and
// returns the names written. Nothing is written when the data is not a JSON object.
Result<std::vector<std::string>, std::string> write_result_files(
    const std::filesystem::path& order_folder, std::string_view payload, const OpSender& sender,
    ResultLimits limits = {});

// RFC 1952, one member, at most `limit` bytes out.
struct Gunzipped {
    bool ok = false;
    bool too_large = false;
    std::string bytes;
};
Gunzipped gunzip_limited(std::string_view data, std::size_t limit);

}  // namespace kev::ops::layouts
