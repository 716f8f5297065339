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

// The tool's largest image, each way: inputs, overlays, outputs and --size.
constexpr int MAX_IMAGE_SIZE = 8192;

Image makeImage(int width, int height);

// Reads a PNG or JPEG file. The size in its header is checked before it is
// decoded: a small file may claim gigabytes. JPEG is decoded as the phone's
// platform decodes it (libjpeg-turbo) and turned upright by its EXIF
// orientation. On failure returns false with a reason in *error.
bool readImage(const std::string& path, Image* image, std::string* error);

// Writes a PNG (stb), or a JPEG (libjpeg-turbo, 4:2:0, the given quality)
// when the name ends in ".jpg" or ".jpeg". The file
// appears whole or not at all: it is written to a new temporary file beside
// it (removed on every error and on SIGINT, SIGTERM and SIGHUP) and renamed
// into place. An output that exists and is not a regular file (a link, a
// FIFO, a device, a directory) is refused.
bool writeImage(const std::string& path, const Image& image, std::string* error, int jpegQuality = 92);

// writeImage's check of the output path, for a caller to refuse it before
// any work.
bool outputPathUsable(const std::string& path, std::string* error);

// An output file that appears whole or not at all, as writeImage writes: a
// new temporary file beside path (fd open for writing), removed by
// abandonOutput and on SIGINT, SIGTERM and SIGHUP, renamed into place by
// finishOutput. One at a time.
struct PendingOutput {
    std::string path;
    std::string temporary;
    int fd;
};
bool beginOutput(const std::string& path, PendingOutput* output, std::string* error);
bool finishOutput(PendingOutput* output, std::string* error);
void abandonOutput(PendingOutput* output);
