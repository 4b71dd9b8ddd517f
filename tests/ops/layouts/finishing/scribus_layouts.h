// Layout documents made by Scribus itself for the export tests, and a private home folder for
// each Scribus run so that parallel tests never share its preference files.
#pragma once

#include <filesystem>
#include <string>

namespace kev::ops::layouts::test {

// Points HOME at a folder of the test's own (Scribus keeps its preferences there).
void use_private_home(const std::filesystem::path& home);

// Runs Scribus headless with a scripter program that creates a document of `pages` A4 pages,
// each with a text frame and an image frame showing `image`, and saves it as `sla`. Returns
// an empty text on success, else what went wrong.
std::string make_layout_with_scribus(const std::filesystem::path& sla,
                                     const std::filesystem::path& image, int pages,
                                     const std::filesystem::path& work_dir);

}  // namespace kev::ops::layouts::test
