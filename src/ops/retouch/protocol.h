// What crosses the wire to the retouching service: the submission meta, the reading of its
// replies, the status query, result addresses, the reason texts and the free-space note.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace kev::ops::retouch {

// A frame's file name from a reply that names a file of its folder and nothing else: not empty,
// "." or "..", with no separator, NUL or drive ("C:x" names a drive where the program runs).
bool plain_file_name(const std::string& name);

// The user text of a reason code; any other text comes back unchanged.
std::string retouch_reason_text(const std::string& code);

// The compact "meta" text: albums {id: count}, ids, params.
std::string submit_meta_text(std::uint64_t album_id, const std::vector<std::string>& ids,
                             const nlohmann::json& params);

struct RetouchRejection {
    std::string id;
    std::string reason;
};

// A submission reply as the sender acts on it.
struct SubmitOutcome {
    std::vector<std::string> accepted;        // "accepted" texts, in reply order
    std::vector<std::string> already_queued;  // rejected as "уже в очереди": accepted too
    std::vector<RetouchRejection> refused;    // every other rejection, in reply order
    bool storage_full = false;
};
SubmitOutcome classify_submit_reply(const nlohmann::json& reply);

// Every byte but ASCII letters and digits as "%XX", ids joined with ",".
std::string encode_status_ids(const std::vector<std::string>& ids);

// The address of a finished result: an "out" starting with "http" unchanged, any other
// appended to the base. An appended "out" that would change the host (such as "@host/x")
// is refused.
Result<std::string> result_address(const std::string& base, const std::string& out);

// The status object of each listed job; a reply without an "items" object gives none.
nlohmann::json status_items(const nlohmann::json& reply);

// " (на сервере свободно {} ГБ)" from a health reply; empty for anything unusable.
std::string free_space_note_of(const nlohmann::json& health);

struct RetouchCapacity {
    std::uint64_t queue_len = 0;
    bool running = false;
};
// Absent when the body is not an object with an unsigned "queue_len".
std::optional<RetouchCapacity> capacity_of(const std::string& body);

// "кадр", "кадра" or "кадров" for a count.
const char* frames_word(std::uint64_t n);
// The genitive form after "из", "нет": "кадра" for 1, 21 …, else "кадров".
const char* frames_word_genitive(std::uint64_t n);

// "41 с", "1 мин 00 с", "2 ч 02 мин"
std::string duration_text(std::uint64_t seconds);

}  // namespace kev::ops::retouch
