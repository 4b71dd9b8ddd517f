// The Russian name of the step a command line runs, as the window's log names the same step
// where one of its errors begins with a word of the program's own ("copyfilessotr: …").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kev::cli {

// The name of the step of `arguments` ("op copyteachers", "catalog-sync", …); empty for a
// command the window names no step of (its errors then lose the word alone).
std::string_view step_name(const std::vector<std::string>& arguments);

// The error as the command line prints it after "ОШИБКА: ".
std::string cli_error_text(const std::vector<std::string>& arguments, std::string_view error);

}  // namespace kev::cli
