// Where an outside program would be started from, found before anything is done for its run.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "util/result.h"

namespace kev::platform {

// A name holding "/" as it is; a bare name looked up in PATH as the start of a child looks it
// up (the system's default search path when PATH is unset, an empty entry being the working
// folder). The error is ENOENT when no folder holds it, EACCES when the ones found may not be
// run.
Result<std::filesystem::path, std::error_code> find_program(const std::string& program);

}  // namespace kev::platform
