// The Russian name of the step a command line runs, read from the operation's registry row
// where the window reads it too, for an error that begins with a word of the program's own
// ("copyfilessotr: …").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kev::cli {

// The name of the step of `arguments` ("op copyteachers", "catalog-sync", …); empty for a
// command that runs no operation (its errors then lose the word alone).
std::string_view step_name(const std::vector<std::string>& arguments);

// The error as the command line prints it after "ОШИБКА: ".
std::string cli_error_text(const std::vector<std::string>& arguments, std::string_view error);

}  // namespace kev::cli
