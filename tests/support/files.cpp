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
    std::string bytes(std::size_t(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    return bytes;
}

}  // namespace kev::testing
