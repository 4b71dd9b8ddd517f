/*
 * Turns a program name into a path that can be run, or into the reason why not. A name with a
 * slash is tested directly, while a bare name is tried in each folder of the search path in turn,
 * and the first runnable file wins. Both ways use the same test, so a folder or a file without
 * execute permission is refused in either.
 */
#include "platform/program_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace kev::platform {

namespace {

std::string search_path() {
    if (const char* path = std::getenv("PATH"))
        return path;
    // The size confstr returns counts the closing null, so the string is cut to n - 1 afterwards.
    const std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
    std::string path(n, '\0');
    if (n == 0 || ::confstr(_CS_PATH, path.data(), n) == 0)
        return "/bin:/usr/bin";
    path.resize(n - 1);
    return path;
}

// 0 when the file is a regular file this process may run, else why not.
int runnable(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EACCES;
    return ::access(file.c_str(), X_OK) == 0 ? 0 : errno;
}

}  // namespace

Result<std::filesystem::path, std::error_code> find_program(const std::string& program) {
    if (program.empty())
        return fail(std::error_code(ENOENT, std::system_category()));
    if (program.find('/') != std::string::npos) {
        if (const int err = runnable(program))
            return fail(std::error_code(err, std::system_category()));
        std::error_code ec;
        return std::filesystem::absolute(program, ec);
    }
    const std::string path = search_path();
    // A refused candidate does not end the search, since a later folder may hold a runnable one;
    // EACCES is only remembered. Other errors leave the result as it is.
    int found_error = ENOENT;
    std::string_view rest = path;
    for (;;) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        // Absolute, so that a child started in another working folder still finds it.
        std::error_code ec;
        const std::filesystem::path folder = dir.empty() ? std::filesystem::current_path(ec)
                                                         : std::filesystem::path(std::string(dir));
        const std::filesystem::path candidate = std::filesystem::absolute(folder / program, ec);
        const int err = runnable(candidate);
        if (err == 0)
            return candidate;
        if (err == EACCES)
            found_error = EACCES;
        if (colon == std::string_view::npos)
            break;
        // "/a:/b" leaves "/b" after three characters are removed. "/a:" leaves an empty last
        // entry, which is still tried as the working folder.
        rest.remove_prefix(colon + 1);
    }
    return fail(std::error_code(found_error, std::system_category()));
}

}  // namespace kev::platform
