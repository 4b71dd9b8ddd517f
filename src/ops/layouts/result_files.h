// The result files of a done job, written into the order's album/albumlayouts while the done
// event streams in: each result text (standard base64 of gzip data) is decoded, unpacked and
// written to a temporary file in its folder as it arrives, and the files take their names
// only once the event is complete and says "done". Memory holds the rest of the event (its
// progress, status and error), the texts waiting for the workers and, within a fixed share,
// the files being unpacked (see result_unpack.h); never the whole event.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ops/engine/op_message.h"
#include "ops/layouts/event_stream.h"

namespace kev::ops::layouts {

inline constexpr std::size_t RESULT_FILE_LIMIT = std::size_t{512} << 20;

// Reads one event's data. A result entry is refused (with a Log line each, when the event is
// committed) for a name that is empty, holds NUL, ":" (a drive or a stream) or ".." anywhere,
// or begins with "/"; a name whose folders are missing or are symbolic links; a value that is
// no text, no base64 or no gzip data, or unpacks to more than `file_limit` bytes; a failed
// write. No folders are made for an entry.
class EventDataReader {
  public:
    EventDataReader(std::filesystem::path order_folder, std::size_t rest_limit = EVENT_BUFFER_LIMIT,
                    std::size_t file_limit = RESULT_FILE_LIMIT);
    ~EventDataReader();  // files not committed are removed
    EventDataReader(const EventDataReader&) = delete;
    EventDataReader& operator=(const EventDataReader&) = delete;

    // False once the event without its result texts outgrows rest_limit.
    bool feed(std::string_view bytes);
    // The event's data with every result text given as "" (valid JSON when the data is).
    const std::string& rest() const;
    // For a done job: gives the files their names, in name order (byte order), so of two
    // names that lead to the same file the later one is kept; logs each refused entry.
    // Returns the names written ("/" form), in that order.
    std::vector<std::string> commit(const OpSender& sender);
    // For any other event: removes the files.
    void discard();

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// The whole data of a done event at once (see EventDataReader): writes its result files and
// returns the names written. Nothing is written when the data is not a JSON object.
std::vector<std::string> write_result_files(const std::filesystem::path& order_folder,
                                            std::string_view payload, const OpSender& sender,
                                            std::size_t limit = RESULT_FILE_LIMIT);

// RFC 1952, one member, at most `limit` bytes out.
struct Gunzipped {
    bool ok = false;
    bool too_large = false;
    std::string bytes;
};
Gunzipped gunzip_limited(std::string_view data, std::size_t limit);

}  // namespace kev::ops::layouts
