// Stand-in routes of the finishing steps: the export script handed out by the site API, and
// the file server's uploads of finished pages and of templates (their bodies are in the
// server's request log).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "standin/standin.h"

namespace kev::standin {

// A Scribus scripter program that opens every .sla in $scr_path/albumlayouts and exports
// each of its pages as $scr_path/to_print/<stem>/<stem>-<page>.jpg, rendered at `dpi` (the
// tests' low default keeps their runs short; the pages are real renderings all the same).
std::string scribus_export_script(int dpi = 30);

// A stand-in for the `scribus` program, written into bin_dir (put that first on PATH): it
// ignores the script it is given and, for each layout of $scr_path/albumlayouts other than
// template*, vin* and grid*, writes one page a second (KEV_STANDIN_PAGE_SECONDS, when set, is
// the pause instead) as $scr_path/to_print/<stem>/<stem>-<page>.jpg holding "<stem> page
// <page>". Each start appends its process id to the file named by KEV_STANDIN_PIDS, if set.
// With KEV_STANDIN_JPEG naming a JPEG file, each page is that picture carrying the same text
// in a comment segment. A page that cannot be written ends the run as the service's script
// does: a traceback ("Failed to export image") on standard error, exit code 0. With
// KEV_STANDIN_KILL_SIGNAL set, it sends itself that signal after its first page.
void install_standin_scribus(const std::filesystem::path& bin_dir);

// A layout as the stand-in Scribus reads it: `pages` pages and a frame per picture name.
std::string standin_layout(int pages, const std::vector<std::string>& pictures = {});

// POST /api/getsc on the site server answers the script as a JSON string.
void serve_export_script(Server& site, const std::string& script);

// POST /api/{album_id}/ltoserver on a file server; by default the service's acceptance ["OK"].
void accept_finished_layouts(Server& file_server, std::uint64_t album_id,
                             Reply reply = Reply::json(R"(["OK"])"));

// POST /api/{album_id}/uploadtemplate on a file server.
void accept_templates(Server& file_server, std::uint64_t album_id,
                      Reply reply = Reply::json(R"({"note":"шаблон принят"})"));

}  // namespace kev::standin
