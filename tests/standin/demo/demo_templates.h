// The demo job server's templates: the vignette template's options as a job body gives them,
// and the documents both template jobs make. The builds take their slots from these documents
// when the job's own template has none.
#pragma once

#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "standin/demo/demo_sla.h"

namespace kev::standin::demo {

struct VinTemplateOptions {
    int rows = 4;
    int cols = 8;
    double aspect = 0.75;  // photo width / height
    double caption_mm = 12;
    double side_mm = 8;
    double tb_mm = 8;
    bool teachers = false;
    bool spread = true;  // "razvorot": two pages
};

// The options of a make_vin_template body, or the failure text for a grid or margins that
// leave no room for a photo. Members that are missing take the command line's values.
std::variant<VinTemplateOptions, std::string> vin_template_options(const nlohmann::json& body);

SlaDocument vin_template_document(const VinTemplateOptions& options);

// The album template: `pages` square pages, each with a heading and four photo slots.
SlaDocument album_template_document(int pages);

// The most pages an album template or an album layout may have.
inline constexpr int MAX_ALBUM_PAGES = 200;

// Page sizes, millimetres.
inline constexpr double A4_WIDTH_MM = 210;
inline constexpr double A4_HEIGHT_MM = 297;
inline constexpr double ALBUM_SIDE_MM = 300;  // «Классика 30×30»

// The largest rectangle of the photo's proportions (width / height) in the cell, above a
// caption band of caption_mm, centred across.
Rect photo_in_cell(const Rect& cell, double caption_mm, double aspect);

}  // namespace kev::standin::demo
