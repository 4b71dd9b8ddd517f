/*
 * Whole-file input and output for tests: put writes a file, read_bytes reads one back, and
 * files_below calls read_bytes on the regular files it meets, so a folder's content can be
 * compared as one map.
 */
#include "support/files.h"

#include <fstream>
#include <iterator>

namespace kev::testing {

void put(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read_bytes(const std::filesystem::path& p) {
    // Read by size: the stream-iterator form draws the optimiser's null-dereference warning.
    std::ifstream in(p, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    // Opened at its end, the stream's position is the file's size; the seek back to 0 has to come
    // before the read.
    std::string bytes(std::size_t(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    return bytes;
}

std::map<std::string, std::string> files_below(const std::filesystem::path& dir) {
    std::map<std::string, std::string> out;
    if (!std::filesystem::is_directory(dir))
        return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            out[std::filesystem::relative(e.path(), dir).generic_string()] = read_bytes(e.path());
    return out;
}

}  // namespace kev::testing
