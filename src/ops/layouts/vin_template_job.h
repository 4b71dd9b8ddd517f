// The body of the vignette template job that `tmplvin` posts.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kev::ops::layouts {

// The teachers' template when the argument is exactly "teacher", the standard one otherwise.
nlohmann::json vin_template_job(const std::string& arg);

}  // namespace kev::ops::layouts
