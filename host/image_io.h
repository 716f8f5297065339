// PNG and JPEG files for the host tool: 8-bit RGBA images, row 0 first.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes
};

Image makeImage(int width, int height);

// Reads a PNG or JPEG file. On failure returns false with a reason in *error.
bool readImage(const std::string& path, Image* image, std::string* error);

// Writes a PNG, or a JPEG when the name ends in ".jpg" or ".jpeg". The file
// appears whole or not at all: it is written beside and renamed into place.
bool writeImage(const std::string& path, const Image& image, std::string* error);
