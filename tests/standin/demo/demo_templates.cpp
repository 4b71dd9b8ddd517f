/*
 * Turns the JSON body of a template job into a page document and hands back its text under a
 * template name, or a failure text instead. A vignette body is first read into options and tested
 * for room on the A4 page, then drawn as one or two pages of photo frames with captions. The test
 * and the drawing must use the same margins, heading band, gap and photo_in_cell, or a grid could
 * pass the test and come out at another size. An album body needs only a page count, since its
 * grid is fixed.
 */
#include "standin/demo/demo_templates.h"

#include <algorithm>
#include <optional>

#include "standin/demo/demo_layouts.h"

namespace kev::standin::demo {

using nlohmann::json;

namespace {

// Taken off the page height both in the fit test and in the drawing, so the two places have to
// change together.
constexpr double HEADING_MM = 14;
constexpr double GAP_MM = 3;
constexpr double MIN_PHOTO_MM = 8;
constexpr int MAX_GRID = 20;

// A whole number member within [lo, hi]; `fallback` when it is missing or null, nothing when
// it is of another kind or out of range.
std::optional<int> int_member(const json& body, const char* key, int fallback, int lo, int hi) {
    const auto it = body.find(key);
    // The fallback is returned without the range test, which lets a caller pass a value outside
    // [lo, hi] to recognise a missing member.
    if (it == body.end() || it->is_null())
        return fallback;
    // A number written with a fraction, even 3.0, is not an integer to the JSON library and is
    // refused here.
    if (!it->is_number_integer())
        return std::nullopt;
    // Read in the wide type first, so that a number too big for int is refused by the range test
    // and not cut down to one that passes.
    const auto v = it->get<long long>();
    if (v < lo || v > hi)
        return std::nullopt;
    return static_cast<int>(v);
}

// A missing member and one of another kind both give an empty text, so callers cannot tell them
// apart.
std::string text_member(const json& body, const char* key) {
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The size follows the band within limits: 12 mm gives 9.6, 5 mm is raised from 4 to 5, and 20 mm
// is held at 14.
double caption_font(double caption_mm) {
    return std::clamp(caption_mm * 0.8, 5.0, 14.0);
}

}  // namespace

// For a cell of 60 × 80 with a caption of 12 and an aspect of 0.75, the room is 68 high, the width
// is min(60, 51) = 51 and the height 68, so the photo starts 4.5 in from the left. When the cell's
// width is the limit, the height left over is split evenly above and below.
Rect photo_in_cell(const Rect& cell, double caption_mm, double aspect) {
    // A caption taller than the cell leaves a room of zero and so an empty photo, which the
    // smallest-size test in vin_template_options turns down.
    const double room = std::max(0.0, cell.h - caption_mm);
    double w = std::min(cell.w, room * aspect);
    double h = aspect > 0 ? w / aspect : 0;
    return {cell.x + (cell.w - w) / 2, cell.y + (room - h) / 2, w, h};
}

std::variant<VinTemplateOptions, std::string> vin_template_options(const json& body) {
    VinTemplateOptions o;
    const auto rows = int_member(body, "rows", o.rows, 1, MAX_GRID);
    const auto cols = int_member(body, "cols", o.cols, 1, MAX_GRID);
    if (!rows || !cols)
        return "Сетка виньетки задана неверно: строк и столбцов должно быть от 1 до " +
               std::to_string(MAX_GRID) + ".";
    // Missing margins and captions take these values, which repeat the defaults of the struct and
    // have to be kept equal to them.
    const auto caption = int_member(body, "caption_height_mm", 12, 0, 60);
    const auto side = int_member(body, "side_margin_mm", 8, 0, 60);
    const auto tb = int_member(body, "tb_margin_mm", 8, 0, 60);
    if (!caption || !side || !tb)
        return std::string("Поля и высота подписи задаются целым числом миллиметров от 0 до 60.");
    o.rows = *rows;
    o.cols = *cols;
    o.caption_mm = *caption;
    o.side_mm = *side;
    o.tb_mm = *tb;
    // Unlike the members above, a proportion that is missing, not a number or outside the open
    // range 0.2 to 5 is no failure: the default of 0.75 stays.
    if (const auto a = body.find("aspect_ratio");
        a != body.end() && a->is_number() && a->get<double>() > 0.2 && a->get<double>() < 5)
        o.aspect = a->get<double>();
    o.teachers = text_member(body, "template_type") == "teacher";
    // Only the exact word "right" asks for a single page; a missing view gives two.
    o.spread = text_member(body, "view") != "right";
    // Only the cell's size matters here, so the area starts at 0, 0. With the default margins it
    // is 194 × 267 mm, and with the widest ones, 60 mm each, still 90 × 163 mm, so it never turns
    // negative.
    const Rect cell =
        grid_cells({0, 0, A4_WIDTH_MM - 2 * o.side_mm, A4_HEIGHT_MM - 2 * o.tb_mm - HEADING_MM},
                   o.rows, o.cols, GAP_MM)
            .front();
    const Rect photo = photo_in_cell(cell, o.caption_mm, o.aspect);
    if (photo.w < MIN_PHOTO_MM || photo.h < MIN_PHOTO_MM)
        return "Сетка " + std::to_string(o.rows) + " × " + std::to_string(o.cols) +
               " с такими полями и подписями не помещается на лист A4.";
    return o;
}

SlaDocument vin_template_document(const VinTemplateOptions& o) {
    SlaDocument doc(A4_WIDTH_MM, A4_HEIGHT_MM,
                    o.teachers ? "Шаблон учительского разворота" : "Шаблон виньетки");
    // The same area as in the fit test, now moved to its place below the top margin and the
    // heading.
    const Rect grid{o.side_mm, o.tb_mm + HEADING_MM, A4_WIDTH_MM - 2 * o.side_mm,
                    A4_HEIGHT_MM - 2 * o.tb_mm - HEADING_MM};
    const std::string heading = o.teachers ? "Наши учителя" : "Класс, год выпуска";
    const std::string caption = o.teachers ? "Фамилия Имя Отчество" : "Фамилия Имя";
    for (int p = 0; p < (o.spread ? 2 : 1); ++p) {
        const int page = doc.add_page();
        doc.add_text(page, {o.side_mm, o.tb_mm, grid.w, HEADING_MM - 2}, {heading}, 20);
        for (const Rect& cell : grid_cells(grid, o.rows, o.cols, GAP_MM)) {
            const Rect photo = photo_in_cell(cell, o.caption_mm, o.aspect);
            doc.add_image(page, photo, "");
            // The caption follows the photo, not the cell's bottom edge. It is 1 mm lower and 1 mm
            // shorter than its band, so under a photo that fills the room it ends level with the
            // cell.
            doc.add_text(page, {cell.x, photo.bottom() + 1, cell.w, o.caption_mm - 1}, {caption},
                         caption_font(o.caption_mm));
        }
    }
    return doc;
}

SlaDocument album_template_document(int pages) {
    SlaDocument doc(ALBUM_SIDE_MM, ALBUM_SIDE_MM, "Шаблон альбома");
    const double margin = 15;
    // The heading takes 15 to 29 mm, 6 mm stay free, and the grid runs from 35 to 285 mm, which
    // leaves the same 15 mm margin at the bottom.
    const Rect grid{margin, margin + HEADING_MM + 6, ALBUM_SIDE_MM - 2 * margin,
                    ALBUM_SIDE_MM - 2 * margin - HEADING_MM - 6};
    for (int p = 0; p < pages; ++p) {
        const int page = doc.add_page();
        doc.add_text(page, {margin, margin, grid.w, HEADING_MM},
                     {p == 0 ? "Обложка: название класса" : "Страница " + std::to_string(p + 1)},
                     24);
        for (const Rect& cell : grid_cells(grid, 2, 2, 8)) {
            const Rect photo = photo_in_cell(cell, 10, 1.5);
            doc.add_image(page, photo, "");
            doc.add_text(page, {cell.x, photo.bottom() + 1, cell.w, 9}, {"Фамилия Имя"}, 12);
        }
    }
    return doc;
}

JobOutcome vin_template_job(const json& body) {
    const auto options = vin_template_options(body);
    if (const auto* failure = std::get_if<std::string>(&options))
        return {{}, *failure};
    const auto& o = std::get<VinTemplateOptions>(options);
    return {{{o.teachers ? TEMPLATE_VIN_TEACHERS : TEMPLATE_VIN, vin_template_document(o).text()}},
            {}};
}

JobOutcome album_template_job(const json& body) {
    const std::string type = text_member(body, "album_type");
    int pages = 2;  // a folder: its cover and its spread
    if (type == "standard" || type == "standardrnd" || type == "normal" || type == "normalrnd") {
        // The fallback of -1 lies outside the range on purpose: a missing page count comes back as
        // -1 and is refused below with the same text as one out of range.
        const auto asked = int_member(body, "pages", -1, 1, MAX_ALBUM_PAGES);
        if (!asked || *asked < 0)
            return {{},
                    "Число страниц альбома должно быть от 1 до " + std::to_string(MAX_ALBUM_PAGES) +
                        "."};
        pages = *asked;
    } else if (type != "papka") {
        // A missing album_type arrives here too, as an empty name.
        return {{}, "Неизвестный тип альбома: «" + type + "»."};
    }
    return {{{TEMPLATE_ALBUM, album_template_document(pages).text()}}, {}};
}

// These options are set directly and do not pass the fit test of vin_template_options, so whoever
// changes a grid here must check that its photos still fit. The children's template keeps the
// default spread of two pages; the teachers' one has a single page.
std::map<std::string, std::string> ready_order_templates() {
    VinTemplateOptions teachers;
    teachers.rows = 2;
    teachers.cols = 3;
    teachers.teachers = true;
    teachers.spread = false;
    VinTemplateOptions children;
    children.rows = 4;
    children.cols = 4;
    return {{TEMPLATE_ALBUM, album_template_document(4).text()},
            {TEMPLATE_VIN, vin_template_document(children).text()},
            {TEMPLATE_VIN_TEACHERS, vin_template_document(teachers).text()}};
}

}  // namespace kev::standin::demo
