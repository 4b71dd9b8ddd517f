// The texts of frames whose jobs outlive a run and of originals that stay in the reserve: no
// text says an original came back, or a frame is done with, when it is not.
#pragma once

#include <cstdint>
#include <string>

namespace kev::ops::retouch {

// Where the originals of `total` failed frames are, `not_returned` of them still in the
// reserve: "оригиналы возвращены в album\jpg", or the exception. No final stop.
std::string originals_back_clause(std::uint64_t total, std::uint64_t not_returned);

// " Оригиналы {n} кадров вернуть из резерва не удалось — …"; empty for none.
std::string originals_not_back_sentence(std::uint64_t not_returned);

// " Задания {n} кадров сохранены — …": the jobs the service took stay pending, so the next
// session fetches their results. Empty for none.
std::string jobs_kept_sentence(std::uint64_t kept);

// A run the service's refusal of the session (401) ended: `unsent` frames never went and
// `kept` jobs wait on the service; `not_returned` originals stayed in the reserve.
std::string session_ended_text(std::uint64_t unsent, std::uint64_t kept,
                               std::uint64_t not_returned);

// A run in which no frame came back: "Ни один кадр не вернулся с ретуши: ошибок {} — …".
std::string nothing_came_back_text(std::uint64_t failed, std::uint64_t not_returned);

// A result given up after `failures` failed downloads whose original could not be put back:
// the job stays.
std::string fetch_given_up_kept_line(const std::string& name, std::uint64_t failures,
                                     const std::string& why);

// Jobs of packets on their way when a session ended that the service does not know yet.
std::string late_packet_line(std::uint64_t jobs);

}  // namespace kev::ops::retouch
