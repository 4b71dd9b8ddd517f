/*
 * Turns a layout job's JSON body into Scribus documents, or into a failure text when nothing can
 * be laid out. Each job decodes the base64 members it needs, drops entries that are malformed or
 * whose names would leave their folder, and collects the rest as people or photos. Vignettes and
 * the teachers' spread go through template_page and fill_slots, which repeat the template's slots
 * over as many sheets as needed. Albums take only the page size from their template and get their
 * own grid from lay_out_album. The helpers tolerate missing or wrongly typed members, so a bad
 * entry is usually skipped rather than thrown on.
 */
#include "standin/demo/demo_layouts.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "standin/demo/demo_selection.h"
#include "standin/demo/demo_sla.h"
#include "standin/demo/demo_templates.h"
#include "standin/finishing_routes.h"
#include "util/base64.h"

namespace kev::standin::demo {

using nlohmann::json;

namespace {

// The album heading is 4 mm shorter than the band reserved for it: it runs from 15 to 31 mm, and
// the photo grid starts at 35 mm.
constexpr double ALBUM_MARGIN_MM = 15;
constexpr double ALBUM_HEADING_MM = 20;
constexpr double CAPTION_MM = 9;

// The text a base64 member holds; empty when it is no base64 text.
std::string decoded(const json& value) {
    if (!value.is_string())
        return {};
    auto bytes = base64::decode(value.get_ref<const std::string&>());
    return bytes ? std::move(*bytes) : std::string();
}

// Bad base64 or bad JSON gives a discarded value instead of an exception, so callers test
// is_object before they use the result.
json decoded_json(const json& value) {
    return json::parse(decoded(value), nullptr, false);
}

double number_member(const json& object, const char* key) {
    if (!object.is_object())
        return 0;
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : 0;
}

// Returns a reference into the body, which must therefore outlive it; the static empty object
// gives the fallback case something lasting to refer to.
const json& object_member(const json& body, const char* key) {
    static const json EMPTY = json::object();
    if (!body.is_object())
        return EMPTY;
    const auto it = body.find(key);
    return it != body.end() && it->is_object() ? *it : EMPTY;
}

// A text, or a number as its text (the service writes name_album and pages either way).
std::string text_or_number(const json& mount, const char* key) {
    const auto it = mount.find(key);
    if (it == mount.end())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    return it->is_number() ? it->dump() : std::string();
}

// user_id and id_album: a non-negative integer, or a text holding one; 0 otherwise.
std::uint64_t id_member(const json& mount, const char* key) {
    const auto it = mount.find(key);
    if (it == mount.end())
        return 0;
    // Unsigned goes first because is_number_integer also accepts unsigned values, and the largest
    // of them do not fit the signed type read below.
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>();
    if (it->is_number_integer())
        return it->get<std::int64_t>() >= 0 ? static_cast<std::uint64_t>(it->get<std::int64_t>())
                                            : 0;
    if (!it->is_string())
        return 0;
    std::string digits = it->get<std::string>();
    if (!digits.empty() && digits.front() == '+')
        digits.erase(0, 1);
    // Nineteen digits always fit 64 unsigned bits, so stoull cannot overflow. "+9" gives 9, while
    // "-5" and a text of twenty digits give 0.
    if (digits.empty() || digits.size() > 19 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return std::stoull(digits);
}

// One name that a picture reference may carry without leaving its folder.
bool plain_name(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find("..") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// A folder below album/fiolist, "/" between its parts.
bool plain_folder(const std::string& folder) {
    if (folder.empty() || folder.front() == '/' || folder.back() == '/')
        return false;
    // Checks each part between slashes. The last part ends at the string's end, and "a//b" fails
    // because its middle part is empty.
    for (std::size_t from = 0; from <= folder.size();) {
        const std::size_t slash = std::min(folder.find('/', from), folder.size());
        if (!plain_name(folder.substr(from, slash - from)))
            return false;
        from = slash + 1;
    }
    return true;
}

// The template's first page, or that of the default template when the job's has no slots.
SlaFirstPage template_page(const std::string& sla, const VinTemplateOptions& fallback) {
    // A template without slots is turned down like an unreadable one, since fill_slots divides by
    // the number of slots.
    if (auto page = read_first_page(sla); page && !page->slots.empty())
        return *page;
    return *read_first_page(vin_template_document(fallback).text());
}

struct Person {
    std::string photo;               // as seen from album/albumlayouts
    std::vector<std::string> lines;  // the caption
};

// The people in the template's slots, page after page; every page headed by `title` (with its
// sheet number when there are several).
void fill_slots(SlaDocument& doc, const SlaFirstPage& page, const std::string& title,
                const std::vector<Person>& people) {
    const std::size_t per_page = page.slots.size();
    // Rounds up: five people in four slots make two sheets. No people make no sheet at all, which
    // is how an album without children leaves the document without a page.
    const std::size_t sheets = (people.size() + per_page - 1) / per_page;
    for (std::size_t sheet = 0; sheet < sheets; ++sheet) {
        const int p = doc.add_page();
        if (page.heading)
            doc.add_text(p, *page.heading,
                         {sheets > 1 ? title + " — лист " + std::to_string(sheet + 1) : title}, 20);
        // The second condition ends the last sheet early; with five people and four slots, the
        // second sheet fills one slot.
        for (std::size_t i = 0; i < per_page && sheet * per_page + i < people.size(); ++i) {
            const SlaSlot& slot = page.slots[i];
            const Person& person = people[sheet * per_page + i];
            doc.add_image(p, slot.frame, person.photo);
            // A slot without its own caption gets one as wide as the frame, just below it.
            const Rect caption = slot.caption.value_or(
                Rect{slot.frame.x, slot.frame.bottom() + 1, slot.frame.w, 10});
            // The lines share 80 % of the caption's height, kept between 5 and 12. At height 10
            // one line gets 8, and two lines would get 4 and are raised to 5. The inner max avoids
            // dividing by zero when there are no lines.
            doc.add_text(p, caption, person.lines,
                         std::clamp(caption.h * 0.8 / std::max<std::size_t>(1, person.lines.size()),
                                    5.0, 12.0));
        }
    }
}

struct AlbumPhoto {
    std::string key;  // relative to album/fiolist
    double aspect = 1;
};

// The album's photos on its pages: as evenly as they go, every page with at least one.
void lay_out_album(SlaDocument& doc, const std::string& title, int pages,
                   const std::vector<AlbumPhoto>& photos) {
    const std::size_t n = photos.size();
    for (int p = 0; p < pages; ++p) {
        const int page = doc.add_page();
        doc.add_text(page,
                     {ALBUM_MARGIN_MM, ALBUM_MARGIN_MM, doc.page_width() - 2 * ALBUM_MARGIN_MM,
                      ALBUM_HEADING_MM - 4},
                     {p == 0 ? title : title + " — страница " + std::to_string(p + 1)}, 24);
        // Each page starts where the previous one ended, so no photo is lost or repeated while
        // there are enough of them. Five photos on three pages split into 1, 2 and 2.
        std::size_t first = n * p / pages;
        std::size_t last = n * (p + 1) / pages;
        // An empty share borrows a photo by page number. With five photos on eight pages, the
        // third page has the share 1 to 1 and shows photo index 2 instead.
        if (first == last) {  // fewer photos than pages
            first = p % n;
            last = first + 1;
        }
        const int m = static_cast<int>(last - first);
        // A near-square grid that holds all m photos: five give three columns and two rows, two
        // give two columns and one row.
        const int cols = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(m))));
        const int rows = (m + cols - 1) / cols;
        const Rect area{ALBUM_MARGIN_MM, ALBUM_MARGIN_MM + ALBUM_HEADING_MM,
                        doc.page_width() - 2 * ALBUM_MARGIN_MM,
                        doc.page_height() - 2 * ALBUM_MARGIN_MM - ALBUM_HEADING_MM};
        const auto cells = grid_cells(area, rows, cols, 6);
        for (int i = 0; i < m; ++i) {
            const AlbumPhoto& photo = photos[first + i];
            const Rect frame = photo_in_cell(cells[i], CAPTION_MM, photo.aspect);
            doc.add_image(page, frame, "../fiolist/" + photo.key);
            // For a key without a slash rfind gives npos, and adding 1 wraps it to 0, so the whole
            // key is kept.
            const std::string file = photo.key.substr(photo.key.rfind('/') + 1);
            doc.add_text(page, {cells[i].x, frame.bottom() + 1, cells[i].w, CAPTION_MM - 1},
                         {stem_of(file)}, 12);
        }
    }
}

}  // namespace

// All albums go into one document on the same template page, each starting on a new sheet. Without
// a usable template the default one is used.
JobOutcome vignettes_job(const json& body) {
    const json& mounts = object_member(body, "mounts");
    const json& templates = object_member(body, "templates_vin");
    const auto tmpl = templates.find(TEMPLATE_VIN);
    const SlaFirstPage page =
        template_page(tmpl != templates.end() ? decoded(*tmpl) : std::string(), {});
    SlaDocument doc(page.width, page.height, "Виньетки");
    static constexpr std::string_view SUFFIX = "/mount.json";
    for (const auto& [key, text] : mounts.items()) {
        // The key must have a folder before the suffix, since the picture paths and the fallback
        // title are built from it; a bare mount.json is passed over.
        if (key.size() <= SUFFIX.size() ||
            key.compare(key.size() - SUFFIX.size(), SUFFIX.size(), SUFFIX) != 0)
            continue;
        const std::string folder = key.substr(0, key.size() - SUFFIX.size());
        const json mount = decoded_json(text);
        // The object test has to come before value(), which throws on anything else. Mounts whose
        // is_sotr is the number 1 are left out of the children's vignettes.
        if (!plain_folder(folder) || !mount.is_object() || mount.value("is_sotr", json()) == 1)
            continue;
        std::vector<Person> children;
        // A child that is no text or no plain name is dropped alone; the others keep their order.
        if (const auto list = mount.find("children"); list != mount.end() && list->is_array())
            for (const auto& child : *list)
                if (child.is_string() && plain_name(child.get<std::string>()))
                    children.push_back(
                        {"../fiolist/" + folder + "/" + child.get<std::string>() + ".jpg",
                         {child.get<std::string>()}});
        const std::string title = text_or_number(mount, "name_album");
        fill_slots(doc, page, title.empty() ? folder : title, children);
    }
    if (doc.pages() == 0)
        return {{}, "В раскладке нет детей для виньеток."};
    return {{{RESULT_VIN, doc.text()}}, {}};
}

// Here templates_vin is the template's base64 text itself, not an object of templates by name as
// in vignettes_job.
JobOutcome teachers_spread_job(const json& body) {
    const json& files = object_member(body, "files");
    const json makevins = body.is_object() ? decoded_json(body.value("makevins", json())) : json();
    VinTemplateOptions fallback;
    fallback.rows = 2;
    fallback.cols = 3;
    fallback.teachers = true;
    const SlaFirstPage page = template_page(
        body.is_object() ? decoded(body.value("templates_vin", json())) : "", fallback);
    // makevins.json's order first (the class teacher leads), then the other portraits.
    std::vector<std::pair<std::string, std::string>> named;  // stem, role
    // Only teachers with a portrait in files are taken, so a name without one leaves no empty
    // slot. A role that is no text becomes empty and adds no caption line.
    if (makevins.is_object())
        if (const auto list = makevins.find("teachers"); list != makevins.end() && list->is_array())
            for (const auto& t : *list)
                if (t.is_object() && t.value("name", json()).is_string() &&
                    files.contains(t["name"].get<std::string>()))
                    named.emplace_back(t["name"].get<std::string>(),
                                       t.value("role", json()).is_string()
                                           ? t["role"].get<std::string>()
                                           : std::string());
    for (const auto& item : files.items()) {
        const std::string& stem = item.key();
        // Portraits already placed by makevins are passed over, and the rest follow without a
        // role.
        if (std::none_of(named.begin(), named.end(),
                         [&](const auto& n) { return n.first == stem; }))
            named.emplace_back(stem, std::string());
    }
    std::vector<Person> teachers;
    for (const auto& [stem, role] : named) {
        if (!plain_name(stem))
            continue;
        Person p{"../sotr_photos/" + stem + ".jpg", {stem}};
        if (!role.empty())
            p.lines.push_back(role);
        teachers.push_back(std::move(p));
    }
    if (teachers.empty())
        return {{}, "В задаче нет портретов учителей."};
    SlaDocument doc(page.width, page.height, "Учительский разворот");
    fill_slots(doc, page, "Наши учителя", teachers);
    return {{{RESULT_VIN_TEACHERS, doc.text()}}, {}};
}

// Makes one document per album, unlike vignettes_job, and also accepts a mount.json at the root,
// where the folder is empty.
JobOutcome albums_job(const json& body) {
    const json& files = object_member(body, "files");
    const json& mounts = object_member(body, "mounts");
    const json& templates = object_member(body, "templates");
    const auto tmpl = templates.find(TEMPLATE_ALBUM);
    const auto tmpl_page = read_first_page(tmpl != templates.end() ? decoded(*tmpl) : "");
    JobOutcome out;
    for (const auto& [key, text] : mounts.items()) {
        if (key != "mount.json" && !key.ends_with("/mount.json"))
            continue;
        // The folder keeps its closing slash, "11А/", so that the prefix test below cannot match a
        // folder such as "11АБ". The slash is cut off again for plain_folder.
        const std::string folder = key.substr(0, key.size() - std::string("mount.json").size());
        const json mount = decoded_json(text);
        const std::string title = text_or_number(mount, "name_album");
        if (!mount.is_object() || title.empty() ||
            (!folder.empty() && !plain_folder(folder.substr(0, folder.size() - 1))))
            continue;
        std::vector<AlbumPhoto> photos;
        for (const auto& [photo, size] : files.items()) {
            // What remains after the folder must be a plain name, so pictures in subfolders do not
            // count as the album's.
            if (photo.rfind(folder, 0) != 0 || !plain_name(photo.substr(folder.size())))
                continue;
            const double w = number_member(size, "width");
            const double h = number_member(size, "height");
            // Without usable sizes a photo is taken as 3:2 landscape.
            photos.push_back({photo, w > 0 && h > 0 ? w / h : 1.5});
        }
        if (photos.empty())
            continue;
        // The page count the order was made with; an order without one gets two photos a page.
        const std::string asked = text_or_number(mount, "pages");
        // Rounds up, so five photos get three pages. A count that is not one to three digits
        // leaves this default, and the length limit keeps stoi in range.
        int pages = static_cast<int>((photos.size() + 1) / 2);
        if (!asked.empty() && asked.size() <= 3 &&
            std::all_of(asked.begin(), asked.end(), [](char c) { return c >= '0' && c <= '9'; }))
            pages = std::stoi(asked);
        // A page count out of range fails the whole job, and layouts already made for other albums
        // are not returned. "0" reaches this point because it is a valid number.
        if (pages < 1 || pages > MAX_ALBUM_PAGES)
            return {{},
                    "Число страниц альбома «" + title + "» должно быть от 1 до " +
                        std::to_string(MAX_ALBUM_PAGES) + "."};
        SlaDocument doc(tmpl_page ? tmpl_page->width : ALBUM_SIDE_MM,
                        tmpl_page ? tmpl_page->height : ALBUM_SIDE_MM, "Альбом «" + title + "»");
        lay_out_album(doc, title, pages, photos);
        const std::string name = title + "_" + std::to_string(id_member(mount, "user_id")) + "_" +
                                 std::to_string(id_member(mount, "id_album")) + ".sla";
        // The title is part of the file name, so one containing a slash or ".." produces no file.
        if (plain_name(name))
            out.files[name] = doc.text();
    }
    if (out.files.empty())
        out.failure = "В задаче нет альбомов с фотографиями.";
    return out;
}

std::string demo_export_script() {
    std::string script = scribus_export_script(DEMO_EXPORT_DPI);
    // This must match the generated script to the character, indentation included, because the new
    // check is inserted right after it in the same loop. If the text is not found, the throw
    // prevents a script that would export the templates too.
    const std::string skip = "    if not name.endswith(\".sla\"):\n        continue\n";
    const std::size_t at = script.find(skip);
    if (at == std::string::npos)
        throw std::logic_error("the export script changed its shape");
    script.insert(at + skip.size(), "    if name.startswith(\"template\"):\n        continue\n");
    return script;
}

}  // namespace kev::standin::demo
