// Russian texts for the operating system's file errors.
#pragma once

#include <string>
#include <system_error>

namespace kev::ops::files {

std::string os_error_text(int errno_value);
std::string os_error_text(const std::error_code& code);

}  // namespace kev::ops::files
