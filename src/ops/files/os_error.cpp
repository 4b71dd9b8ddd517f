/*
 * Turns system error numbers into short Russian phrases for messages, with the system's own
 * wording for numbers the switch does not list.
 */
#include "ops/files/os_error.h"

#include <cerrno>

namespace kev::ops::files {

std::string os_error_text(int errno_value) {
    switch (errno_value) {
        case ENOENT:
            return "файл или папка не существует";
        case EACCES:
        case EPERM:
            return "нет доступа";
        case ENOSPC:
            return "на диске нет места";
        case EDQUOT:
            return "превышена дисковая квота";
        case EROFS:
            return "диск доступен только для чтения";
        case EISDIR:
            return "это папка, а не файл";
        case ENOTDIR:
            return "часть пути не является папкой";
        case EEXIST:
            return "файл уже существует";
        case ENAMETOOLONG:
            return "слишком длинное имя";
        case EIO:
            return "ошибка ввода-вывода";
        case ELOOP:
            return "слишком много символических ссылок";
        default:
            // This text comes from the system library, so its language may differ from the phrases
            // above.
            return std::system_category().message(errno_value);
    }
}

std::string os_error_text(const std::error_code& code) {
    // Only these two categories carry errno numbers on POSIX. Another category numbers its errors
    // its own way, so its 2 need not mean ENOENT and must not reach the switch.
    if (code.category() == std::system_category() || code.category() == std::generic_category()) {
        return os_error_text(code.value());
    }
    return code.message();
}

}  // namespace kev::ops::files
