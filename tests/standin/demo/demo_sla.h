// Scribus documents written directly, as the demo's job server hands them back: pages of one
// size holding picture frames (each scaled to its frame, the picture's proportions kept) and
// text frames, with the few attributes Scribus needs to open and render them. Lengths are in
// millimetres from the page's top left corner.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kev::standin::demo {

struct Rect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;

    double bottom() const { return y + h; }
};

class SlaDocument {
  public:
    SlaDocument(double page_width_mm, double page_height_mm, std::string title);

    // The new page's index, from 0.
    int add_page();
    // A picture frame showing `file` (relative to the document's folder; empty for a frame
    // that waits for its picture).
    void add_image(int page, const Rect& r, const std::string& file);
    // One paragraph a line of `lines`, centred, at `font_size` points.
    void add_text(int page, const Rect& r, const std::vector<std::string>& lines, double font_size);

    int pages() const { return pages_; }
    double page_width() const { return width_; }
    double page_height() const { return height_; }

    std::string text() const;

  private:
    double width_;
    double height_;
    std::string title_;
    int pages_ = 0;
    std::string objects_;
};

// What a document's first page holds, read back from a document of the kind SlaDocument
// writes (or one Scribus saved): its size, its picture frames in document order, each with
// the text frame that directly follows it as its caption, and a text frame that comes before
// every picture as its heading.
struct SlaSlot {
    Rect frame;
    std::optional<Rect> caption;
};
struct SlaFirstPage {
    double width = 0;
    double height = 0;
    std::optional<Rect> heading;
    std::vector<SlaSlot> slots;
};
std::optional<SlaFirstPage> read_first_page(const std::string& sla);

// Rows × columns of equal cells filling `area`, `gap` apart, row by row.
std::vector<Rect> grid_cells(const Rect& area, int rows, int cols, double gap);

}  // namespace kev::standin::demo
