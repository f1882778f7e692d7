// PNG files of 8-bit RGB pictures (screenshots of the panel, expected pictures for tests).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zsim {

struct RgbImage {
    unsigned width = 0, height = 0;
    std::vector<uint8_t> rgb;  // rows top to bottom, 3 bytes (R, G, B) per pixel
};

// Writes `image` to `path`. False, with `error` set when given, if it could not be written.
bool writePng(const std::string& path, const RgbImage& image, std::string* error = nullptr);

// Reads any PNG as 8-bit RGB (alpha dropped, palettes and grey expanded).
std::optional<RgbImage> readPng(const std::string& path, std::string* error = nullptr);

}  // namespace zsim
