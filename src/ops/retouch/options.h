// The retouch window's options (stored under QuorRetouchOpts as compact JSON), the chain of
// effects built from them, and the pending-job counts the window shows for its order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace kev::ops::retouch {

inline constexpr const char* RETOUCH_OPTIONS_KEY = "QuorRetouchOpts";

struct RetouchOptions {
    bool bd_on = true;
    float bd_v = 100;
    bool heal_on = true;
    float heal_v = 100;
    bool skin_on = true;
    float skin_v = 70;
    bool matt_on = true;
    float matt_v = 35;
    bool dnb_on = true;
    float dnb_v = 45;
    bool teeth_on = true;
    float teeth_b = 6;
    float teeth_h = 10;
    bool eyes_on = true;
    float eyes_v = 40;
    bool vol_on = true;
    float vol_v = 30;

    bool operator==(const RetouchOptions&) const = default;
};

// Options from the stored text: a key of the wrong kind, or text that is not a JSON object,
// keeps that option's default. Numbers are taken as stored (no clamping).
RetouchOptions retouch_options_from_text(const std::string& text);
// The stored text: 17 keys in byte order, numbers as floating-point (100.0), null when not
// finite.
std::string retouch_options_text(const RetouchOptions& options);

// setup.dat of the base folder; a missing or unusable entry gives the defaults, and write
// failures are ignored.
RetouchOptions load_retouch_options(const std::filesystem::path& base_dir);
void save_retouch_options(const std::filesystem::path& base_dir, const RetouchOptions& options);

// The chain: one RetouchChainStep ({"params", "tool"}) per enabled switch in the fixed
// order; null when every switch is off.
nlohmann::json build_retouch_chain(const RetouchOptions& options);

// The order's jobs still on the service: with a result address (waiting for download) and
// without (in work). A missing store counts nothing.
struct PendingCounts {
    std::uint64_t waiting = 0;
    std::uint64_t in_work = 0;
};
PendingCounts pending_counts(const std::filesystem::path& base_dir, std::uint64_t album_id);

}  // namespace kev::ops::retouch
