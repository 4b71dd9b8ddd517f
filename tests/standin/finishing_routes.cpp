/*
 * Supplies what a test of the finishing steps needs in place of the real service and the real
 * Scribus: an export script, a shell program that acts as Scribus, small layouts and the server
 * routes. The shell program counts the page elements that standin_layout writes, so the form of
 * that text and the program's search pattern must stay in step. The route functions only register
 * fixed replies on the server they are given.
 */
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
    // The 5 is the length of the placeholder, which must stay in the script text: replace throws
    // when find comes back with nothing.
    script.replace(script.find("@DPI@"), 5, std::to_string(dpi));
    return script;
}

void install_standin_scribus(const std::filesystem::path& bin_dir) {
    std::filesystem::create_directories(bin_dir);
    const auto program = bin_dir / "scribus";
    // The stream is a temporary, closed at the end of this statement, so the whole program is on
    // disk before its permissions are set. In the JPEG branch the length written to the comment
    // segment counts its own two bytes, as the format requires: a text of 10 characters gives 12.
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
        out="$scr_path/to_print/$stem/$stem-$page.jpg"
        text="$stem page $page"
        if [ -n "$KEV_STANDIN_JPEG" ]; then
            # The picture with the text in a comment segment after its start marker.
            len=$(printf '%s' "$text" | wc -c)
            len=$((len + 2))
            { head -c 2 "$KEV_STANDIN_JPEG"
              printf '\377\376'"\\$(printf %o $((len / 256)))\\$(printf %o $((len % 256)))"
              printf '%s' "$text"
              tail -c +3 "$KEV_STANDIN_JPEG"; } > "$out"
        else
            printf '%s' "$text" > "$out"
        fi
        # As the export script of the service reports a page it could not write.
        if [ $? -ne 0 ]; then
            printf 'Traceback (most recent call last):\n  File "export.py", line 1\n' >&2
            printf 'scribus.ScribusException: Failed to export image\n' >&2
            exit 0
        fi
        if [ -n "$KEV_STANDIN_KILL_SIGNAL" ]; then
            kill -"$KEV_STANDIN_KILL_SIGNAL" $$
        fi
        page=$((page + 1))
    done
done
)SH";
    // A newly written file is not executable, and the program could not be started from PATH
    // without this.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
}

std::string standin_layout(int pages, const std::vector<std::string>& pictures) {
    std::string sla = "<SCRIBUSUTF8NEW Version=\"1.5.8\">\n<DOCUMENT>\n";
    // The space after PAGE matters: the shell program counts "<PAGE " to learn the number of
    // pages, and so does not count the PAGEOBJECT elements below.
    for (int p = 0; p < pages; ++p)
        sla += "<PAGE NUM=\"" + std::to_string(p) + "\"/>\n";
    // Names go into the attribute as they are, so they must already be valid XML attribute text.
    for (const auto& picture : pictures)
        sla += "<PAGEOBJECT PTYPE=\"2\" PFILE=\"" + picture + "\"/>\n";
    return sla + "</DOCUMENT>\n</SCRIBUSUTF8NEW>\n";
}

void serve_export_script(Server& site, const std::string& script) {
    // dump() adds the quotes and escapes the line breaks, which makes the script one JSON string
    // and the body valid JSON.
    site.route("POST", "/api/getsc", Reply::json(nlohmann::json(script).dump()));
}

void accept_finished_layouts(Server& file_server, std::uint64_t album_id, Reply reply) {
    // The album id is part of the path, so each album needs its own call.
    file_server.route("POST", "/api/" + std::to_string(album_id) + "/ltoserver", std::move(reply));
}

void accept_templates(Server& file_server, std::uint64_t album_id, Reply reply) {
    file_server.route("POST", "/api/" + std::to_string(album_id) + "/uploadtemplate",
                      std::move(reply));
}

}  // namespace kev::standin
