// The command line's operation dispatcher: runs the operation named by an `op` word on the
// worker thread. Everything it has to say goes out as OpMessages on the request's sender,
// ending with one Done.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ops/engine/cli_op_request.h"

namespace kev::ops {

void run_cli_op(CliOpRequest request);

// The operation words in the order of the command-line help.
const std::vector<std::string>& cli_op_words();

// The body of the vignette template job that `tmplvin` posts: the teachers' template when the
// extra argument is exactly "teacher", the standard one otherwise.
nlohmann::json cli_vin_template_job(const std::string& arg);

// The error text of a word whose operation is not part of this build.
std::string op_unavailable_text(const std::string& word);

}  // namespace kev::ops
