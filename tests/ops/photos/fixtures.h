// Images and files made in code for the photo tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ops/photos/image.h"
#include "support/temp_dir.h"

namespace kev::ops::photos::test {

// Deterministic RGB content: ((x·7 + y·3) mod 256, (x² + y·5) mod 256, ((x xor y)·5) mod 256).
Image make_pattern(std::uint32_t w, std::uint32_t h);
// Pseudo-random content from a seed.
Image make_noise(std::uint32_t w, std::uint32_t h, std::uint32_t channels, std::uint32_t seed);
Image make_flat(std::uint32_t w, std::uint32_t h, std::uint32_t channels, std::uint8_t value);

std::string jpeg_of(const Image& img, int quality = 95);
// JPEG at quality 90 in the given form: progressive or baseline, 4:4:4 or 4:2:0 (colour).
std::string encoded_jpeg(const Image& img, bool progressive, bool full444);

// A photo of a camera's size made row by row, never held whole: smooth gradients with some
// fine texture (so it compresses like a photo), 1 or 3 channels.
struct CameraForm {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 3;
    bool progressive = false;
    bool full444 = false;
};
std::string camera_jpeg(const CameraForm& form);
std::string png_of(const Image& img);

// A TIFF-structured Exif block ("Exif\0\0" first) whose IFD0 holds an orientation entry,
// optionally preceded by other entries; big- or little-endian; the value a SHORT, or a LONG
// as some writers store it.
std::vector<std::uint8_t> exif_block(int orientation, bool little_endian = true,
                                     int entries_before = 1, bool long_value = false);
// JPEG bytes with an APP1 segment holding the block right after the start marker.
std::string with_app1(const std::string& jpeg, const std::vector<std::uint8_t>& block);

// Bytes that are no picture at all: repeatable noise without FF D8 FF or FF D9.
std::string quiet_noise(std::size_t n, std::uint32_t seed);

void write_file(const std::filesystem::path& p, const std::string& bytes);
std::string read_all(const std::filesystem::path& p);

// A fresh folder removed at the end of the test.
class TempDir : public kev::testing::TempDir {
  public:
    TempDir() : kev::testing::TempDir("kev-photos") {}
};

}  // namespace kev::ops::photos::test
