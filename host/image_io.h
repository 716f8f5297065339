// Picture files for the host tool: 8-bit RGBA images, row 0 first, with the
// photo's metadata carried from input to output.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// What a photo says about itself beyond its pixels, kept as it was read.
struct PhotoMetadata {
    std::vector<uint8_t> exif;  // a TIFF structure ("II*\0" or "MM\0*" first)
    std::vector<uint8_t> icc;   // an RGB ICC profile
    std::vector<uint8_t> xmp;   // the XMP packet
    std::vector<uint8_t> iptc;  // JPEG's APP13 payload ("Photoshop 3.0" and its resources)
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes
    PhotoMetadata metadata;
};

// The largest --size, sheet and video frame, each way.
constexpr int MAX_IMAGE_SIZE = 8192;
// The memory bound: the most pixels a picture may decode to, and the most
// bytes an input file may have (an image's file is never larger than its
// pixels, give or take its headers).
constexpr long MAX_IMAGE_PIXELS = 8192L * 8192L;
constexpr long MAX_INPUT_BYTES = MAX_IMAGE_PIXELS * 4;
// libjpeg-turbo's advice: a progressive JPEG of more scans is an attack.
constexpr int MAX_JPEG_SCANS = 500;

Image makeImage(int width, int height);

// The size the caller will draw a picture at, so that it can be decoded
// smaller; 0 x 0 for its full size.
struct DecodeRequest {
    int width = 0;
    int height = 0;
};

// Reads a PNG, JPEG, WebP or HEIC/HEIF file, "-" for standard input. Only a
// regular file is opened; the file's size and then the size in its header
// are checked before it is decoded: a small file may claim gigabytes. JPEG
// is decoded as the phone's platform decodes it (libjpeg-turbo), CMYK and
// YCCK included; a JPEG cut short is refused with libjpeg's "Premature end
// of JPEG file". PNG, JPEG and WebP are turned upright by their EXIF
// orientation, HEIF by its own rotation and mirror. With a request, JPEG
// decodes at the smallest of its scales that still covers the requested
// size. On failure returns false with a reason in *error.
bool readImage(const std::string& path, Image* image, std::string* error, const DecodeRequest& request = {});

// The picture box-averaged by the smallest whole factor that makes each side
// at most maxSide.
Image reduceToFit(const Image& image, int maxSide);

struct WriteOptions {
    int quality = 92;        // JPEG and WebP
    bool noClobber = false;  // an existing file is left as it is and the write fails
};

// Writes the format the name's extension says: PNG (stb), JPEG (.jpg or
// .jpeg; libjpeg-turbo, 4:2:0, the given quality) or WebP (libwebp, lossy at
// the given quality); "-" writes PNG to standard output. The metadata goes
// with it, the EXIF orientation reset to 1 (the pixels are upright), its
// pixel size made the image's and its thumbnail dropped; IPTC only into
// JPEG, the one format that has a place for it. What the format cannot hold
// (an ICC profile of more than JPEG's 255 chunks) is left out with a line in
// *notes. The file appears whole or not at all: it is written to a new
// temporary file beside it (removed on every error and on SIGINT, SIGTERM and
// SIGHUP), given the mode of the file it replaces, and renamed into place. An
// output that exists and is not a regular file (a link, a FIFO, a device, a
// directory) is refused.
bool writeImage(const std::string& path, const Image& image, std::string* error, const WriteOptions& options = {},
                std::vector<std::string>* notes = nullptr);

// writeImage's checks of the output path and its extension, for a caller to
// refuse it before any work.
bool imageOutputUsable(const std::string& path, std::string* error, bool noClobber = false);

// The check of any output path: refused when it exists and is not a regular
// file, or exists at all with noClobber.
bool outputPathUsable(const std::string& path, std::string* error, bool noClobber = false);

// An output file that appears whole or not at all, as writeImage writes: a
// new temporary file beside path (fd open for writing), removed by
// abandonOutput and on SIGINT, SIGTERM and SIGHUP, renamed into place by
// finishOutput. One at a time.
struct PendingOutput {
    std::string path;
    std::string temporary;
    int fd;
    bool noClobber;  // linked into place, so that a file made meanwhile is kept
};
bool beginOutput(const std::string& path, PendingOutput* output, std::string* error, bool noClobber = false);
// All of the bytes, or false with the real reason (a short write sets no errno).
bool writeAll(PendingOutput* output, const void* data, size_t size, std::string* error);
bool finishOutput(PendingOutput* output, std::string* error);
void abandonOutput(PendingOutput* output);
