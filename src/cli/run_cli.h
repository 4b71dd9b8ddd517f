// The command-line mode: runs the one command named by the arguments, prints its result on
// standard output or "ОШИБКА: {}" on standard error, and gives the exit status (0 success,
// 2 a service-client error anywhere in the chain, 1 any other error).
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace kev::cli {

// arguments: the process arguments without the program path (at least one).
int run_cli(const std::vector<std::string>& arguments, const std::filesystem::path& base_dir);
int run_cli(const std::vector<std::string>& arguments, const std::filesystem::path& base_dir,
            std::ostream& out, std::ostream& err);

}  // namespace kev::cli
