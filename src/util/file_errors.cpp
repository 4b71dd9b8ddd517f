// The texts of the system's file errors.
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "util/file_io.h"

namespace kev::fileio {

std::string errno_text(int err) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* s = strerror_r(err, buf, sizeof buf);
    // The number stays useful when the text varies with the locale: ENOENT ends in "(os error 2)"
    // on Linux.
    return fmt::format("{} (os error {})", s, err);
}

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
        case ENOTEMPTY:
            return "папка не пуста";
        case EXDEV:
            return "перенос на другой диск невозможен";
        case EBUSY:
        case ETXTBSY:
            return "файл занят другой программой";
        case EMFILE:
        case ENFILE:
            return "открыто слишком много файлов";
        case EFBIG:
            return "файл слишком большой";
        case ENOMEM:
            return "недостаточно памяти";
        case EINVAL:
            return "недопустимый параметр";
        case EAGAIN:
            return "ресурс временно недоступен";
        case EPIPE:
            return "канал закрыт";
        case ECONNREFUSED:
            return "сервер отклонил соединение";
        case ETIMEDOUT:
            return "истекло время ожидания соединения";
        case ECONNRESET:
            return "соединение сброшено";
        case ENETUNREACH:
            return "сеть недоступна";
        case EHOSTUNREACH:
            return "нет маршрута до сервера";
        default:
            // The remaining codes keep the system's message, so an unlisted errno still yields
            // some text, though not necessarily in Russian.
            return std::system_category().message(errno_value);
    }
}

std::string os_error_text(const std::error_code& code) {
    // On Linux both categories carry errno numbers, so their values can go through the table.
    // Another category may use the same number for something else, so its code keeps its own
    // message below.
    if (code.category() == std::system_category() || code.category() == std::generic_category()) {
        return os_error_text(code.value());
    }
    return code.message();
}

}  // namespace kev::fileio
