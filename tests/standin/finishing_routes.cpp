#include "standin/finishing_routes.h"

#include <fstream>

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

void install_standin_scribus(const std::filesystem::path& bin_dir) {
    std::filesystem::create_directories(bin_dir);
    const auto program = bin_dir / "scribus";
    std::ofstream(program) << R"SH(#!/bin/sh
[ -n "$KEV_STANDIN_PIDS" ] && echo $$ >> "$KEV_STANDIN_PIDS"
pause="${KEV_STANDIN_PAGE_SECONDS:-1}"
cd "$scr_path/albumlayouts" || exit 3
for sla in *.sla; do
    case "$sla" in template*|vin*|grid*|'*.sla') continue ;; esac
    stem="${sla%.sla}"
    pages=$(grep -o '<PAGE ' "$sla" | wc -l)
    mkdir -p "$scr_path/to_print/$stem"
    page=1
    while [ "$page" -le "$pages" ]; do
        sleep "$pause"
        printf '%s page %s' "$stem" "$page" > "$scr_path/to_print/$stem/$stem-$page.jpg"
        page=$((page + 1))
    done
done
)SH";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
}

std::string standin_layout(int pages, const std::vector<std::string>& pictures) {
    std::string sla = "<SCRIBUSUTF8NEW Version=\"1.5.8\">\n<DOCUMENT>\n";
    for (int p = 0; p < pages; ++p)
        sla += "<PAGE NUM=\"" + std::to_string(p) + "\"/>\n";
    for (const auto& picture : pictures)
        sla += "<PAGEOBJECT PTYPE=\"2\" PFILE=\"" + picture + "\"/>\n";
    return sla + "</DOCUMENT>\n</SCRIBUSUTF8NEW>\n";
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
