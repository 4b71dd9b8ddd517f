// The demo's Scribus documents: the order's three layout templates and the finished layouts
// the job server hands back. Scribus makes them once; later starts take them from the cache.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kev::standin::demo {

// Template names (album/albumlayouts) of the three builds.
inline constexpr const char* TEMPLATE_ALBUM = "template.sla";
inline constexpr const char* TEMPLATE_VIN = "template_vin.sla";
inline constexpr const char* TEMPLATE_VIN_TEACHERS = "template_vin_uch.sla";
// Result names of the vignette, teachers' spread and album jobs.
inline constexpr const char* RESULT_VIN = "vignettes.sla";
inline constexpr const char* RESULT_VIN_TEACHERS = "teachers_spread.sla";
inline constexpr const char* RESULT_ALBUM = "album.sla";

// Every document by name, made by Scribus in cache_dir (with a private home folder there)
// unless all of them are there already. Their pages show the photographs one after the other;
// photographs[i] is the demo order's frame IMG_{i+1} of capturedphotos/Demo/jpg, and the
// documents name it so, as seen from album/albumlayouts, where they go. Throws
// std::runtime_error when Scribus fails.
std::map<std::string, std::string> demo_layouts(const std::filesystem::path& cache_dir,
                                                const std::vector<std::filesystem::path>& photographs);

// The document with each picture of one of the photographs named as that frame of the order.
std::string with_order_frames(std::string sla,
                              const std::vector<std::filesystem::path>& photographs);

// The export script of the demo's service: like scribus_export_script, but, as the service's
// own, it exports the finished layouts of album/albumlayouts only, not the templates there.
std::string demo_export_script();

}  // namespace kev::standin::demo
