// The lock that keeps one preparation or upload of an order's photos at a time. It lies in the
// order folder, so two windows, the window beside a second install, or two runs of one command
// exclude each other: two at once would convert every photo twice (each removing the other's
// half-written files) or send every photo twice.
#pragma once

#include <filesystem>
#include <string>

#include "platform/operation_lock.h"

namespace kev::ops::photos {

inline constexpr const char* PHOTOS_LOCK_NAME = ".kevrolin-photos.lock";

// What holds an order's photos, as a second run names it.
inline constexpr const char* LOCK_PREPARE = "подготовка фото к загрузке";
inline constexpr const char* LOCK_UPLOAD = "загрузка фото на сервер";

// Takes the lock without waiting. A folder that takes no lock file holds nothing: the run
// goes on as before.
platform::OperationLock take_photos_lock(const std::filesystem::path& order_folder,
                                         const char* what);

// Why the order's photos cannot be worked on now, naming what holds them.
std::string photos_busy_text(const platform::OperationLock& lock);

}  // namespace kev::ops::photos
