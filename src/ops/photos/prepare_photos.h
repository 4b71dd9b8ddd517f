// The operation that prepares an order's shot photos for upload: one WebP per source photo
// of every shoot (a folder of `capturedphotos` holding `cr3`), written to the shoot's
// `to_site/photos`, converted in parallel. Reports through the operation channel only and
// ends with exactly one Done.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "ops/engine/op_message.h"
#include "ops/photos/convert_photo.h"

namespace kev::ops::photos {

enum class PhotoSource : int {
    Raw = 0,  // the RAW files in each shoot's cr3
    Jpg = 1,  // the jpg/jpeg/png files of the first sub-folder beside cr3 that has them
};

inline constexpr std::uint64_t PREP_DEFAULT_MAX_THREADS = 4;
inline constexpr std::uint64_t PREP_MAX_THREADS = 65535;
// A Progress message after every finished conversion, from whichever worker finished it, so
// that a small batch moves visibly; the window shows the latest at its own poll rate.
inline constexpr std::uint64_t PREP_PROGRESS_EVERY = 1;

// What a test sees of a run from inside.
struct PrepareHooks {
    // On the pool's thread, just before a conversion starts.
    std::function<void(const PrepJob&)> before_conversion;
};

// The output folders are made below the order folder only. Once the order folder or its
// album.info is gone (renamed or moved meanwhile) no conversion starts and the run ends with
// the move named, as every step that writes in the order folder does.
void prepare_photos(const std::filesystem::path& order_folder, const OpSender& sender,
                    PhotoSource source, const PrepareHooks& hooks = {});

// KEVROLIN_PREP_THREADS as a count: an optional "+" and decimal digits that fit 64 bits,
// not 0; nothing otherwise.
std::optional<std::uint64_t> parse_prep_threads(std::string_view text);
// The pool size for this many jobs from the environment value (or its absence).
std::uint64_t prep_thread_count(std::optional<std::string_view> env, std::uint64_t jobs);

}  // namespace kev::ops::photos
