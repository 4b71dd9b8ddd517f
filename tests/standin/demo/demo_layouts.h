// The demo's job server at work: each layout job's Scribus documents made from the job's own
// body, as the service makes them. The templates follow the options they were sent; the
// builds lay out what the order sent (the children's photos of album/fiolist with their names
// from mount.json, the teachers' portraits of album/sotr_photos with their names and roles
// from makevins.json, the selected frames) into the slots of the template the job carries.
// Picture frames name the order's files as seen from album/albumlayouts, where the documents
// land; captions are Russian.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace kev::standin::demo {

// Template names (album/albumlayouts) of the three builds.
inline constexpr const char* TEMPLATE_ALBUM = "template.sla";
inline constexpr const char* TEMPLATE_VIN = "template_vin.sla";
inline constexpr const char* TEMPLATE_VIN_TEACHERS = "template_vin_uch.sla";
// Result names of the vignette and teachers' spread jobs; an album's layout is named
// "{name_album}_{user_id}_{id_album}.sla" after its mount.json.
inline constexpr const char* RESULT_VIN = "vignettes.sla";
inline constexpr const char* RESULT_VIN_TEACHERS = "teachers_spread.sla";

// What a job hands back: its files by name, or, when the body does not allow a layout, the
// service's failure text (and no files).
struct JobOutcome {
    std::map<std::string, std::string> files;
    std::string failure;
};

// jobsmkvintmpl: template_vin.sla (or template_vin_uch.sla for "teacher"), a page of rows ×
// cols photo slots with their captions, two pages for a spread ("razvorot").
JobOutcome vin_template_job(const nlohmann::json& body);
// jobsmkalbtmpl: template.sla with the pages the body asks for.
JobOutcome album_template_job(const nlohmann::json& body);
// jobsvin: the vignettes of every album in "mounts", its children in the template's slots.
JobOutcome vignettes_job(const nlohmann::json& body);
// jobsotrvin: the teachers' spread, the portraits of "files" with makevins' names and roles.
JobOutcome teachers_spread_job(const nlohmann::json& body);
// jobs: one layout per album of "mounts", as many pages as its mount.json says, holding the
// album's photos of "files".
JobOutcome albums_job(const nlohmann::json& body);

// The three templates of a ready order, as the template jobs make them by default.
std::map<std::string, std::string> ready_order_templates();

// The export script of the demo's service: like scribus_export_script, but, as the service's
// own, it exports the finished layouts of album/albumlayouts only, not the templates there,
// and at a resolution a person can look at.
std::string demo_export_script();
// Its resolution, dots per inch.
inline constexpr int DEMO_EXPORT_DPI = 90;

}  // namespace kev::standin::demo
