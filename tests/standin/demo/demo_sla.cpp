/*
 * Builds Scribus XML by joining strings and reads a first page back by plain text search, without
 * an XML parser. Callers work in millimetres from a page's corner, while the document holds points
 * on one shared canvas, so writing adds a page's canvas position and reading subtracts it. Adding
 * a page only counts it; frames are appended as finished markup to one string, and text() puts the
 * header and the page elements in front of that string. The order in which frames are added is
 * therefore the document order, from which reading pairs pictures with captions.
 */
#include "standin/demo/demo_sla.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>

namespace kev::standin::demo {

namespace {

// An inch is 25.4 mm or 72 pt, so a 210 mm wide page becomes 595.2756 pt.
constexpr double PT_PER_MM = 72.0 / 25.4;
// Where Scribus puts the pages on its canvas: one below the other, this far apart.
constexpr double PAGE_LEFT_PT = 100;
constexpr double PAGE_TOP_PT = 20;
constexpr double PAGE_GAP_PT = 40;

// Four decimals, so a length read back can differ from the one written by up to 0.00005 pt.
std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}

// Makes text fit for a double-quoted attribute, so a single quote may stay as it is. Escaping '>'
// also matters to tags(), which ends a tag at the first one it meets. UTF-8 letters pass through
// byte by byte.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            // An XML parser would turn raw breaks and tabs in an attribute into spaces anyway.
            // Each character gives one space, so "\r\n" gives two.
            case '\n':
            case '\r':
            case '\t':
                out += ' ';
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The outline starts at the frame's own corner, so it depends on the size only and not on the
// place on the page.
std::string rect_path(double w, double h) {
    return "M0 0 L" + num(w) + " 0 L" + num(w) + " " + num(h) + " L0 " + num(h) + " L0 0 Z";
}

// The attributes every frame shares: place, size, outline and the page it belongs to.
std::string frame_attributes(int page, double page_top, const Rect& r, int type) {
    const double w = r.w * PT_PER_MM;
    const double h = r.h * PT_PER_MM;
    const std::string path = rect_path(w, h);
    // XPOS and YPOS are canvas positions, so page_top must belong to the same page that OwnPage
    // names.
    return " XPOS=\"" + num(PAGE_LEFT_PT + r.x * PT_PER_MM) + "\" YPOS=\"" +
           num(page_top + r.y * PT_PER_MM) + "\" OwnPage=\"" + std::to_string(page) +
           "\" PTYPE=\"" + std::to_string(type) + "\" WIDTH=\"" + num(w) + "\" HEIGHT=\"" + num(h) +
           "\" FRTYPE=\"0\" CLIPEDIT=\"0\" PWIDTH=\"1\" PLINEART=\"1\" LOCALSCX=\"1\" " +
           "LOCALSCY=\"1\" LOCALX=\"0\" LOCALY=\"0\" LOCALROT=\"0\" PICART=\"1\" path=\"" + path +
           "\" copath=\"" + path + "\" LAYER=\"0\" NEXTITEM=\"-1\" BACKITEM=\"-1\"";
}

// The value of ` name="…"` inside one tag, as a number.
std::optional<double> number_attribute(std::string_view tag, std::string_view name) {
    // The leading space keeps a short name from matching the end of a longer one: a search for
    // WIDTH passes over PWIDTH and PAGEWIDTH.
    const std::string key = " " + std::string(name) + "=\"";
    const std::size_t at = tag.find(key);
    if (at == std::string_view::npos)
        return std::nullopt;
    const char* first = tag.data() + at + key.size();
    const char* last = tag.data() + tag.size();
    double v = 0;
    const auto [end, ec] = std::from_chars(first, last, v);
    // The number must reach right up to the closing quote, so "12pt" and an empty value both give
    // nullopt. The test against last comes first because end may not be read there.
    if (ec != std::errc() || end == last || *end != '"')
        return std::nullopt;
    return v;
}

// Every tag that starts with `open` ("<PAGE " and the like), without its closing bracket.
std::vector<std::string_view> tags(std::string_view sla, std::string_view open) {
    // The views point into the caller's text and are valid only as long as it is.
    std::vector<std::string_view> out;
    for (std::size_t at = sla.find(open); at != std::string_view::npos;
         at = sla.find(open, at + 1)) {
        const std::size_t end = sla.find('>', at);
        if (end == std::string_view::npos)
            break;
        out.push_back(sla.substr(at, end - at));
    }
    return out;
}

}  // namespace

SlaDocument::SlaDocument(double page_width_mm, double page_height_mm, std::string title)
    : width_(page_width_mm), height_(page_height_mm), title_(std::move(title)) {}

int SlaDocument::add_page() {
    return pages_++;
}

void SlaDocument::add_image(int page, const Rect& r, const std::string& file) {
    // Page tops follow from the page height alone. With pages 254 mm (720 pt) high, page 1 starts
    // at 20 + 720 + 40 = 780 pt. text() places its pages by the same formula, and the two must
    // change together or frames leave their pages.
    const double top = PAGE_TOP_PT + page * (height_ * PT_PER_MM + PAGE_GAP_PT);
    // SCALETYPE 0 with RATIO 1: the picture fits its frame and keeps its proportions.
    objects_ += "        <PAGEOBJECT" + frame_attributes(page, top, r, 2) +
                " SCALETYPE=\"0\" RATIO=\"1\" PFILE=\"" + escaped(file) +
                "\" IRENDER=\"0\" EMBEDDED=\"0\"/>\n";
}

void SlaDocument::add_text(int page, const Rect& r, const std::vector<std::string>& lines,
                           double font_size) {
    const double top = PAGE_TOP_PT + page * (height_ * PT_PER_MM + PAGE_GAP_PT);
    const std::string size = num(font_size);
    std::string story = "            <StoryText>\n                <DefaultStyle FONTSIZE=\"" +
                        size + "\" ALIGN=\"1\"/>\n";
    // A para element ends the paragraph before it, so it goes between lines: three lines give two
    // of them, and the trail element closes the last paragraph.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            story += "                <para ALIGN=\"1\"/>\n";
        story +=
            "                <ITEXT FONTSIZE=\"" + size + "\" CH=\"" + escaped(lines[i]) + "\"/>\n";
    }
    story += "                <trail ALIGN=\"1\"/>\n            </StoryText>\n";
    objects_ += "        <PAGEOBJECT" + frame_attributes(page, top, r, 4) +
                " SCALETYPE=\"1\" RATIO=\"1\" COLUMNS=\"1\" COLGAP=\"0\" AUTOTEXT=\"0\" "
                "EXTRA=\"0\" TEXTRA=\"0\" BEXTRA=\"0\" REXTRA=\"0\" VAlign=\"0\" FLOP=\"1\">\n" +
                story + "        </PAGEOBJECT>\n";
}

std::string SlaDocument::text() const {
    const std::string w = num(width_ * PT_PER_MM);
    const std::string h = num(height_ * PT_PER_MM);
    // 28.3465 pt is a margin of 10 mm on each side.
    const std::string borders =
        " BORDERLEFT=\"28.3465\" BORDERRIGHT=\"28.3465\" "
        "BORDERTOP=\"28.3465\" BORDERBOTTOM=\"28.3465\"";
    const std::string page_attrs = " PAGEWIDTH=\"" + w + "\" PAGEHEIGHT=\"" + h + "\"" + borders +
                                   " Size=\"Custom\" Orientation=\"0\" LEFT=\"0\" PRESET=\"0\"";
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<SCRIBUSUTF8NEW Version=\"1.5.8\">\n    <DOCUMENT ANZPAGES=\"" +
        std::to_string(pages_) + "\" PAGEWIDTH=\"" + w + "\" PAGEHEIGHT=\"" + h + "\"" + borders +
        " ORIENTATION=\"0\" PAGESIZE=\"Custom\" FIRSTNUM=\"1\" BOOK=\"0\" "
        "UNITS=\"1\" DFONT=\"DejaVu Sans Book\" DSIZE=\"12\" LANGUAGE=\"ru\" "
        "AUTHOR=\"\" TITLE=\"" +
        escaped(title_) + "\">\n";
    out +=
        "        <COLOR NAME=\"Black\" SPACE=\"CMYK\" C=\"0\" M=\"0\" Y=\"0\" K=\"100\"/>\n"
        "        <COLOR NAME=\"White\" SPACE=\"CMYK\" C=\"0\" M=\"0\" Y=\"0\" K=\"0\"/>\n"
        "        <LAYERS NUMMER=\"0\" LEVEL=\"0\" NAME=\"Фон\" SICHTBAR=\"1\" DRUCKEN=\"1\" "
        "EDIT=\"1\" SELECT=\"0\" FLOW=\"1\" TRANS=\"1\" BLEND=\"0\" OUTL=\"0\" "
        "LAYERC=\"#000000\"/>\n";
    // The pages below refer to this master page by its name, so NAM here and their MNAM must stay
    // equal.
    out += "        <MASTERPAGE PAGEXPOS=\"" + num(PAGE_LEFT_PT) + "\" PAGEYPOS=\"" +
           num(PAGE_TOP_PT) + "\"" + page_attrs + " NUM=\"0\" NAM=\"Normal\" MNAM=\"\"/>\n";
    for (int p = 0; p < pages_; ++p)
        out += "        <PAGE PAGEXPOS=\"" + num(PAGE_LEFT_PT) + "\" PAGEYPOS=\"" +
               num(PAGE_TOP_PT + p * (height_ * PT_PER_MM + PAGE_GAP_PT)) + "\"" + page_attrs +
               " NUM=\"" + std::to_string(p) + "\" NAM=\"\" MNAM=\"Normal\"/>\n";
    out += objects_;
    out += "    </DOCUMENT>\n</SCRIBUSUTF8NEW>\n";
    return out;
}

std::optional<SlaFirstPage> read_first_page(const std::string& sla) {
    std::optional<double> left, top, width, height;
    // The space in the search text keeps PAGEOBJECT tags out.
    for (const auto tag : tags(sla, "<PAGE ")) {
        // A tag without a readable NUM is skipped too, since an empty optional never equals 0.0.
        if (number_attribute(tag, "NUM") != 0.0)
            continue;
        left = number_attribute(tag, "PAGEXPOS");
        top = number_attribute(tag, "PAGEYPOS");
        width = number_attribute(tag, "PAGEWIDTH");
        height = number_attribute(tag, "PAGEHEIGHT");
        break;
    }
    // Without the page's origin and a positive size no frame could be placed, so the whole read
    // gives up.
    if (!left || !top || !width || !height || *width <= 0 || *height <= 0)
        return std::nullopt;
    SlaFirstPage page;
    page.width = *width / PT_PER_MM;
    page.height = *height / PT_PER_MM;
    for (const auto tag : tags(sla, "<PAGEOBJECT ")) {
        const auto x = number_attribute(tag, "XPOS");
        const auto y = number_attribute(tag, "YPOS");
        const auto w = number_attribute(tag, "WIDTH");
        const auto h = number_attribute(tag, "HEIGHT");
        const auto type = number_attribute(tag, "PTYPE");
        if (number_attribute(tag, "OwnPage") != 0.0 || !x || !y || !w || !h || !type)
            continue;
        // Taking off the page's origin leads back to page coordinates: XPOS 172 on a page at 100
        // is 72 pt, or 25.4 mm.
        const Rect r{(*x - *left) / PT_PER_MM, (*y - *top) / PT_PER_MM, *w / PT_PER_MM,
                     *h / PT_PER_MM};
        if (*type == 2) {
            page.slots.push_back({r, std::nullopt});
        } else if (*type == 4) {
            // Text frames are sorted by what came before them. The sequence text, picture, text,
            // text, picture gives a heading, a slot with the first following text as its caption,
            // and a slot without one; the extra text is dropped. The second test for empty slots
            // is needed because a second text before any picture also gets there, and back() needs
            // an element.
            if (page.slots.empty() && !page.heading)
                page.heading = r;
            else if (!page.slots.empty() && !page.slots.back().caption)
                page.slots.back().caption = r;
        }
    }
    return page;
}

// The gaps are taken off before dividing: 200 mm in 3 columns with a gap of 10 gives cells of (200
// - 20) / 3 = 60 mm, starting at 0, 70 and 140. A row or column count below 1 gives no cells.
std::vector<Rect> grid_cells(const Rect& area, int rows, int cols, double gap) {
    std::vector<Rect> out;
    if (rows <= 0 || cols <= 0)
        return out;
    // If the gaps alone exceed the area, the cells get size 0 instead of a negative one.
    const double w = std::max(0.0, (area.w - gap * (cols - 1)) / cols);
    const double h = std::max(0.0, (area.h - gap * (rows - 1)) / rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            out.push_back({area.x + c * (w + gap), area.y + r * (h + gap), w, h});
    return out;
}

}  // namespace kev::standin::demo
