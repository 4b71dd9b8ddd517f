/*
 * Takes the photos lock under one fixed file name in the order folder, and words the refusal shown
 * when it is busy from the holder text the lock reports, or a general phrase if that is empty.
 */
#include "ops/photos/photos_lock.h"

#include <fmt/format.h>

#include "util/text.h"

namespace kev::ops::photos {

platform::OperationLock take_photos_lock(const std::filesystem::path& order_folder,
                                         const char* what) {
    return platform::OperationLock::try_take(order_folder / PHOTOS_LOCK_NAME, what);
}

std::string photos_busy_text(const platform::OperationLock& lock) {
    // The holder may not have written its name yet.
    const std::string holder =
        lock.holder().empty() ? "подготовка или загрузка фото" : text::utf8_lossy(lock.holder());
    return fmt::format("По этому заказу уже идёт {} — дождитесь окончания.", holder);
}

}  // namespace kev::ops::photos
