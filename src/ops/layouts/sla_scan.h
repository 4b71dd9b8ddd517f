// What the export needs to know of a Scribus layout before Scribus opens it: how many pages
// it has and which picture files its frames show.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kev::ops::layouts {

struct SlaFacts {
    std::size_t pages = 0;
    // The picture file of every frame that shows one, as the layout names it (XML escapes
    // undone), in document order, each name once; pictures kept inside the layout are left out.
    std::vector<std::string> pictures;
};

SlaFacts read_sla_facts(std::string_view sla);

// The layouts the export renders into pages: the .sla files directly in the layouts folder,
// without the templates and the vignette and grid sources (template*, vin*, grid*), sorted by
// name.
std::vector<std::filesystem::path> layouts_to_export(const std::filesystem::path& layouts_dir);

// The pictures of a layout that are not there: a relative name is looked for from the
// layout's own folder, as Scribus does.
std::vector<std::filesystem::path> missing_pictures(const std::filesystem::path& sla_file,
                                                    const SlaFacts& facts);

}  // namespace kev::ops::layouts
