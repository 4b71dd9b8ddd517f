#include "standin/finishing_routes.h"

#include <nlohmann/json.hpp>

namespace kev::standin {

std::string scribus_export_script(int dpi) {
    std::string script = R"PY(import os
import scribus

album = os.environ["scr_path"]
layouts = os.path.join(album, "albumlayouts")
out_root = os.path.join(album, "to_print")
for name in sorted(os.listdir(layouts)):
    if not name.endswith(".sla"):
        continue
    stem = name[:-4]
    out = os.path.join(out_root, stem)
    os.makedirs(out, exist_ok=True)
    scribus.openDoc(os.path.join(layouts, name))
    for page in range(1, scribus.pageCount() + 1):
        scribus.gotoPage(page)
        image = scribus.ImageExport()
        image.type = "JPG"
        image.dpi = @DPI@
        image.quality = 80
        image.name = os.path.join(out, "%s-%d.jpg" % (stem, page))
        image.save()
    scribus.closeDoc()
)PY";
    script.replace(script.find("@DPI@"), 5, std::to_string(dpi));
    return script;
}

void serve_export_script(Server& site, const std::string& script) {
    site.route("POST", "/api/getsc", Reply::json(nlohmann::json(script).dump()));
}

void accept_finished_layouts(Server& file_server, std::uint64_t album_id, Reply reply) {
    file_server.route("POST", "/api/" + std::to_string(album_id) + "/ltoserver", std::move(reply));
}

void accept_templates(Server& file_server, std::uint64_t album_id, Reply reply) {
    file_server.route("POST", "/api/" + std::to_string(album_id) + "/uploadtemplate",
                      std::move(reply));
}

}  // namespace kev::standin
