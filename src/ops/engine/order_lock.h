// The lock that keeps one retouch, resume, restore or download of an order at a time. It lies
// in the order folder, so programs with different base folders on one order (two installs,
// or the desktop beside a copied command-line program) exclude each other as well.
#pragma once

#include <filesystem>
#include <string>

#include "platform/operation_lock.h"

namespace kev::ops {

inline constexpr const char* ORDER_LOCK_NAME = ".kevrolin-retouch.lock";
// The copies' lock in the order folder: each copy holds it shared for its whole run.
inline constexpr const char* COPY_LOCK_NAME = ".kevrolin-copy.lock";

// What holds an order, as a second run names it.
inline constexpr const char* LOCK_RETOUCH = "ретушь";
inline constexpr const char* LOCK_DOWNLOAD = "скачивание обработанных фото";
inline constexpr const char* LOCK_RESUME = "проверка незавершённой ретуши";
inline constexpr const char* LOCK_RESTORE = "возврат неотправленных оригиналов";

std::filesystem::path order_lock_path(const std::filesystem::path& order_folder);

// Takes the order's lock without waiting.
platform::OperationLock take_order_lock(const std::filesystem::path& order_folder,
                                        const char* what);

// Why a busy order cannot be worked on now, naming what holds it.
std::string order_busy_text(const platform::OperationLock& lock);

// Removes the half-written files that a killed run left in the folder (an order's frame folder,
// the teachers' catalog root): plain files under temporary names only. Only while the lock of
// the folder's runs is held, so no live write of another run is taken for one.
void remove_stray_temporaries(const std::filesystem::path& folder);

// The same for the order's album/jpg, where the copies write under temporary names too: only
// while no copy of the order runs, holding the copies' lock for the clearing (a copy that
// starts meanwhile waits for it), so a live copy's file is never taken for a stray one.
void remove_stray_frame_temporaries(const std::filesystem::path& order_folder);

}  // namespace kev::ops
