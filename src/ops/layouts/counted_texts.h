// The lines of the layout operations that carry a count, each word that depends on the count
// in the form that agrees with it ("принята 1 стр.", "приняты 2 стр.", "принято 5 стр.").
#pragma once

#include <cstdint>
#include <string>

namespace kev::ops::layouts {

// Before a job is sent.
std::string sending_vignettes_text(std::uint64_t spreads);
std::string sending_portraits_text(std::uint64_t portraits);
std::string sending_album_text(std::uint64_t photos, std::uint64_t layouts);

// The upload of finished layouts: one album's pages taken, no album taken, the result.
std::string pages_accepted_text(const std::string& title, std::uint64_t pages);
std::string nothing_accepted_text(std::uint64_t sent);
std::string not_all_accepted_text(std::uint64_t accepted, std::uint64_t albums);
std::string layouts_uploaded_text(std::uint64_t albums, std::uint64_t pages);

// The print kit's result.
std::string print_kit_text(std::uint64_t files, std::uint64_t groups, const std::string& kit,
                           std::uint64_t skipped);

// A job's result: more entries than taken, or none of its files written.
std::string too_many_results_text(std::uint64_t limit);
std::string no_files_written_text(std::uint64_t entries);

}  // namespace kev::ops::layouts
