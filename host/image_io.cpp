/*
 * Decodes pictures into upright RGBA8 with their metadata beside the pixels, shrinks them, and
 * writes them as PNG, JPEG or WebP. readImage opens and bounds the input, looks at its first 12
 * bytes and picks one decoder, which checks the pixel count before the pixel buffer is made.
 * writeImage fits the EXIF to the new pixels, encodes wholly in memory, then runs beginOutput,
 * writeAll and finishOutput, with abandonOutput on failure. These steps share one static temporary
 * name, so only one output file may be pending at a time.
 */
#include "host/image_io.h"

#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>
#include <jerror.h>
#include <libheif/heif.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include "stb_image.h"
#include "stb_image_write.h"

// Starts out as transparent black without metadata. The size is multiplied as size_t, since 30000
// x 30000 x 4 no longer fits an int.
Image makeImage(int width, int height) {
    Image image;
    image.width = width;
    image.height = height;
    image.rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    return image;
}

// Why a picture of that header size is not decoded: none, or too many pixels.
static std::string tooLarge(const std::string& path, long width, long height) {
    if (width <= 0 || height <= 0) {
        return "cannot read image " + path + ": it has no pixels (" + std::to_string(width) + "x" +
               std::to_string(height) + ")";
    }
    return "cannot read image " + path + ": " + std::to_string(width) + "x" + std::to_string(height) +
           " is larger than " + std::to_string(MAX_IMAGE_SIZE) + "x" + std::to_string(MAX_IMAGE_SIZE) + " (" +
           std::to_string(MAX_IMAGE_PIXELS) + " pixels)";
}

// Bounds the number of pixels, not each side, so a long narrow picture may pass. Dividing avoids
// an overflowing product: with a bound of 100 and height 30, 100 / 30 is 3, so width 3 passes (90
// pixels) and 4 does not (120). The tests for positive sides come first and keep the divisor from
// being 0.
static bool withinBound(long width, long height) {
    return width > 0 && height > 0 && width <= MAX_IMAGE_PIXELS / height;
}

// Ignores case, so ".JPG" counts as ".jpg". The length test comes first, or the pointer would
// start before the text.
static bool endsWith(const std::string& text, const char* suffix) {
    size_t length = strlen(suffix);
    return text.size() >= length && strcasecmp(text.c_str() + text.size() - length, suffix) == 0;
}

static uint32_t bigEndian32(const uint8_t* p) {
    // Each byte is widened before the shift; as a plain int, a first byte of 128 or more shifted
    // by 24 would overflow.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// --- Input files

// An open input: a regular file, or standard input read into memory (within
// the bound) so that every decoder can seek.
struct InputFile {
    FILE* file = nullptr;
    std::vector<uint8_t> buffer;  // standard input's bytes
    long size = 0;
    // The body runs before the members are destroyed, so the stream is closed while the buffer it
    // may read from still exists.
    ~InputFile() {
        if (file != nullptr) fclose(file);
    }
};

static bool openInput(const std::string& path, InputFile* input, std::string* error) {
    const std::string cannot = "cannot read image " + path + ": ";
    if (path == "-") {
        uint8_t chunk[1 << 16];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, stdin)) > 0;) {
            // Tested before the bytes are added, so the buffer does not grow past the bound
            // however much is piped in.
            if (input->buffer.size() + n > size_t(MAX_INPUT_BYTES)) {
                *error = cannot + "more than the bound of " + std::to_string(MAX_INPUT_BYTES) + " bytes";
                return false;
            }
            input->buffer.insert(input->buffer.end(), chunk, chunk + n);
        }
        if (ferror(stdin) || input->buffer.empty()) {
            *error = cannot + (ferror(stdin) ? strerror(errno) : "standard input is empty");
            return false;
        }
        input->size = long(input->buffer.size());
        // fmemopen reads straight from the buffer, which therefore must not be resized while the
        // stream is open.
        input->file = fmemopen(input->buffer.data(), input->buffer.size(), "rb");
        if (input->file == nullptr) {
            *error = cannot + strerror(errno);
            return false;
        }
        return true;
    }
    // Checked before it is opened: opening a FIFO would wait for a writer.
    // O_NONBLOCK in case one is put there in between.
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        *error = cannot + strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = cannot + "not a regular file";
        return false;
    }
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Checked again on the descriptor, since the name may lead to another file than the one stat
    // saw; the size used below comes from this second look.
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = cannot + (fd < 0 ? strerror(errno) : "not a regular file");
        if (fd >= 0) close(fd);
        return false;
    }
    if (info.st_size > MAX_INPUT_BYTES) {
        *error = cannot + "its " + std::to_string(info.st_size) + " bytes are more than the bound of " +
                 std::to_string(MAX_INPUT_BYTES);
        close(fd);
        return false;
    }
    input->size = long(info.st_size);
    // On success the stream owns the descriptor and InputFile closes both; on failure it is still
    // ours and is closed here.
    input->file = fdopen(fd, "rb");
    if (input->file == nullptr) {
        *error = cannot + strerror(errno);
        close(fd);
        return false;
    }
    return true;
}

// The whole file, for the decoders that take memory; its size is bounded.
static bool readWhole(InputFile* input, std::vector<uint8_t>* bytes) {
    // Reads the size noted when the input was opened. A file that has shrunk since gives false,
    // and one that has grown is read up to the old size.
    bytes->resize(size_t(input->size));
    rewind(input->file);
    return fread(bytes->data(), 1, bytes->size(), input->file) == bytes->size();
}

// --- EXIF orientation, and EXIF fitted to the written picture

// A bounds-checked view of a TIFF structure (the EXIF block).
struct Tiff {
    // Points at the caller's vector, which must outlive the view. get and put do not check bounds,
    // so has must have approved the range first.
    std::vector<uint8_t>* bytes;
    bool little;

    bool has(size_t offset, size_t length) const { return offset <= bytes->size() && length <= bytes->size() - offset; }
    // How far the byte at this index is shifted within a number of that width. For two bytes,
    // little-endian gives 0 then 8 and big-endian 8 then 0, so 01 00 reads as 1 or as 256.
    int shift(int byte, int width) const { return 8 * (little ? byte : width - 1 - byte); }
    uint32_t get(size_t offset, int width) const {
        uint32_t value = 0;
        for (int i = 0; i < width; ++i) value |= uint32_t((*bytes)[offset + size_t(i)]) << shift(i, width);
        return value;
    }
    void put(size_t offset, int width, uint32_t value) {
        for (int i = 0; i < width; ++i) (*bytes)[offset + size_t(i)] = uint8_t(value >> shift(i, width));
    }
};

constexpr uint16_t TAG_ORIENTATION = 0x0112;
constexpr uint16_t TAG_EXIF_IFD = 0x8769;
constexpr uint16_t TAG_PIXEL_X = 0xA002;
constexpr uint16_t TAG_PIXEL_Y = 0xA003;
constexpr uint16_t TAG_THUMBNAIL_OFFSET = 0x0201;
constexpr uint16_t TAG_THUMBNAIL_LENGTH = 0x0202;
constexpr uint16_t TIFF_SHORT = 3;
constexpr uint16_t TIFF_LONG = 4;

// Reads the 8-byte TIFF header: "II" (little-endian) or "MM" (big-endian), the number 42 in that
// order, and the offset of the first IFD. That offset is returned unchecked; callers test it with
// has.
static bool openTiff(std::vector<uint8_t>* bytes, Tiff* tiff, uint32_t* firstIfd) {
    const uint8_t* p = bytes->data();
    if (bytes->size() < 8 || !((p[0] == 'I' && p[1] == 'I') || (p[0] == 'M' && p[1] == 'M'))) return false;
    *tiff = Tiff{bytes, p[0] == 'I'};
    if (tiff->get(2, 2) != 42) return false;
    *firstIfd = tiff->get(4, 4);
    return true;
}

// Offset of an IFD entry's value field when it holds one SHORT or LONG; 0 when
// the IFD has no such entry.
static size_t valueField(const Tiff& tiff, uint32_t ifd, uint16_t tag, int* width) {
    if (!tiff.has(ifd, 2)) return 0;
    uint32_t count = tiff.get(ifd, 2);
    // Covers the 12-byte entries and the 4-byte link after them at once, so the loop can read each
    // entry without further checks.
    if (!tiff.has(ifd + 2, size_t(count) * 12 + 4)) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        size_t entry = ifd + 2 + size_t(i) * 12;
        uint32_t type = tiff.get(entry + 2, 2);
        // An entry is tag (2 bytes), type (2), count (4) and value (4), so the value lies at entry
        // + 8. For an IFD at 8, the second entry starts at 8 + 2 + 12 = 22 and its value at 30. No
        // value field can lie at offset 0, which leaves 0 free to mean none.
        if (tiff.get(entry, 2) == tag && tiff.get(entry + 4, 4) == 1 && (type == TIFF_SHORT || type == TIFF_LONG)) {
            *width = type == TIFF_SHORT ? 2 : 4;
            return entry + 8;
        }
    }
    return 0;
}

// A block that cannot be read, has no orientation, or has one outside 1 to 8 counts as upright, so
// upright only sees values it handles.
static int exifOrientation(std::vector<uint8_t> exif) {
    Tiff tiff;
    uint32_t ifd0 = 0;
    int width = 0;
    size_t field = openTiff(&exif, &tiff, &ifd0) ? valueField(tiff, ifd0, TAG_ORIENTATION, &width) : 0;
    uint32_t orientation = field != 0 ? tiff.get(field, width) : 1;
    return orientation >= 1 && orientation <= 8 ? int(orientation) : 1;
}

// The EXIF block as it must be for the written picture: orientation 1, the
// pixel size the picture's, and no thumbnail of the old pixels (IFD1 and the
// bytes it points at cleared, the link to it cut). Everything else stays
// byte for byte, maker notes included. A block that is not TIFF is dropped.
static std::vector<uint8_t> exifForOutput(std::vector<uint8_t> exif, int width, int height) {
    // exif is a copy, and it is edited in place at its old length: TIFF offsets count from the
    // start of the block, so taking bytes out would break those that point past them.
    Tiff tiff;
    uint32_t ifd0 = 0;
    if (!openTiff(&exif, &tiff, &ifd0) || !tiff.has(ifd0, 2)) return {};
    int size = 0;
    // The pixels have already been turned; an orientation of 6 left here would make a viewer turn
    // them a second time.
    if (size_t field = valueField(tiff, ifd0, TAG_ORIENTATION, &size)) tiff.put(field, size, 1);
    if (size_t field = valueField(tiff, ifd0, TAG_EXIF_IFD, &size)) {
        uint32_t exifIfd = tiff.get(field, size);
        if (size_t x = valueField(tiff, exifIfd, TAG_PIXEL_X, &size)) tiff.put(x, size, uint32_t(width));
        if (size_t y = valueField(tiff, exifIfd, TAG_PIXEL_Y, &size)) tiff.put(y, size, uint32_t(height));
    }
    // The link to the next IFD follows the last entry: for an IFD at 8 with 3 entries, at 8 + 2 +
    // 36 = 46. A table that runs past the end drops the whole block.
    size_t link = ifd0 + 2 + size_t(tiff.get(ifd0, 2)) * 12;
    if (!tiff.has(link, 4)) return {};
    uint32_t ifd1 = tiff.get(link, 4);
    if (ifd1 != 0 && tiff.has(ifd1, 2)) {
        int offsetSize = 0, lengthSize = 0;
        // Both fields are read before IFD1 is cleared, as they are the only record of where the
        // thumbnail lies.
        size_t offset = valueField(tiff, ifd1, TAG_THUMBNAIL_OFFSET, &offsetSize);
        size_t length = valueField(tiff, ifd1, TAG_THUMBNAIL_LENGTH, &lengthSize);
        if (offset != 0 && length != 0) {
            uint32_t start = tiff.get(offset, offsetSize), count = tiff.get(length, lengthSize);
            // A thumbnail said to reach past the block is left as it is, but the link to its IFD
            // is still cut below.
            if (tiff.has(start, count)) memset(exif.data() + start, 0, count);
        }
        size_t ifdBytes = 2 + size_t(tiff.get(ifd1, 2)) * 12 + 4;
        if (tiff.has(ifd1, ifdBytes)) memset(exif.data() + ifd1, 0, ifdBytes);
    }
    // A link of 0 ends the chain of IFDs.
    tiff.put(link, 4, 0);
    return exif;
}

// An ICC profile's data colour space (bytes 16 to 19): a CMYK profile does
// not describe the RGB pixels the picture becomes.
static bool rgbProfile(const std::vector<uint8_t>& icc) {
    return icc.size() >= 20 && memcmp(icc.data() + 16, "RGB ", 4) == 0;
}

// The stored image turned upright as its EXIF orientation says: 2 mirrors,
// 3 turns half round, 4 flips, 5 transposes, 6 turns a quarter clockwise, 7
// transverses, 8 turns a quarter counterclockwise.
static Image upright(const Image& stored, int orientation) {
    if (orientation == 1) return stored;
    const bool swaps = orientation >= 5;
    // Orientations 5 to 8 exchange rows and columns, so the sides change places.
    Image out = makeImage(swaps ? stored.height : stored.width, swaps ? stored.width : stored.height);
    out.metadata = stored.metadata;
    // Walks the output and looks up each source pixel, so every output pixel is written exactly
    // once.
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sx = x, sy = y;  // where the output pixel lies in the stored image
            switch (orientation) {
                case 2: sx = stored.width - 1 - x; break;
                case 3: sx = stored.width - 1 - x; sy = stored.height - 1 - y; break;
                case 4: sy = stored.height - 1 - y; break;
                case 5: sx = y; sy = x; break;
                // A stored 4 x 3 picture becomes 3 x 4: output (0, 0) comes from stored (0, 2),
                // the bottom left, and output (2, 0) from stored (0, 0), so the top left moves to
                // the top right.
                case 6: sx = y; sy = stored.height - 1 - x; break;
                case 7: sx = stored.width - 1 - y; sy = stored.height - 1 - x; break;
                case 8: sx = stored.width - 1 - y; sy = x; break;
                default: break;
            }
            memcpy(&out.rgba[(size_t(y) * size_t(out.width) + size_t(x)) * 4],
                   &stored.rgba[(size_t(sy) * size_t(stored.width) + size_t(sx)) * 4], 4);
        }
    }
    return out;
}

// --- JPEG (libjpeg-turbo's libjpeg interface: markers, scales, CMYK)

static const char EXIF_HEADER[] = "Exif\0";  // and a second NUL
static const char XMP_HEADER[] = "http://ns.adobe.com/xap/1.0/";  // and its NUL

static const char IPTC_HEADER[] = "Photoshop 3.0";  // and its NUL: APP13's IPTC block

struct JpegErrors {
    // Must stay the first member: the callbacks get a pointer to it from libjpeg and cast that
    // back to JpegErrors.
    jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool cutShort;  // the data ended before the picture did
};

// libjpeg requires that error_exit does not return. The message is stored first, then control
// jumps to the setjmp of decodeJpeg or compressJpeg, whichever is running.
static void jpegFail(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    if (info->err->msg_code == JERR_NO_BACKING_STORE) {
        // libjpeg asks for disk when the memory bound is reached.
        snprintf(errors->message, sizeof errors->message, "decoding it needs more than the bound of %ld bytes",
                 MAX_INPUT_BYTES);
    } else {
        info->err->format_message(info, errors->message);
    }
    longjmp(errors->jump, 1);
}

// Keeps libjpeg from printing its messages to standard error.
static void jpegQuiet(j_common_ptr) {}

// Warnings: the decode goes on, but a file cut short gives a picture that is
// mostly grey, which is no photo.
static void jpegWarning(j_common_ptr info, int level) {
    // Levels of 0 and up are trace messages; warnings come as -1.
    if (level >= 0) return;
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    // Only the first such warning sets the message, which decodeJpeg reports once the rows have
    // been read.
    if (info->err->msg_code == JWRN_JPEG_EOF && !errors->cutShort) {
        errors->cutShort = true;
        info->err->format_message(info, errors->message);
    }
    info->err->num_warnings++;
}

// Called by libjpeg as it works. A small file can hold very many scans, each costing another pass
// over the picture, so the pixel bound alone does not limit the time.
static void jpegScanLimit(j_common_ptr info) {
    auto* decoder = reinterpret_cast<j_decompress_ptr>(info);
    if (decoder->input_scan_number > MAX_JPEG_SCANS) {
        auto* errors = reinterpret_cast<JpegErrors*>(info->err);
        snprintf(errors->message, sizeof errors->message, "a progressive JPEG of more than %d scans", MAX_JPEG_SCANS);
        longjmp(errors->jump, 1);
    }
}

// The smallest libjpeg scale N/8 at which the picture still covers the
// request (in stored orientation).
static int jpegScale(const jpeg_decompress_struct& info, const DecodeRequest& request, bool swaps) {
    // The request is for the upright picture while libjpeg scales the stored one, so the sides are
    // exchanged when the orientation will swap them.
    long wantWidth = swaps ? request.height : request.width, wantHeight = swaps ? request.width : request.height;
    if (wantWidth <= 0 || wantHeight <= 0) return 8;
    for (int n = 1; n < 8; ++n) {
        // For 4000 x 3000 and a request of 1000 x 700, n = 1 gives a width of 500, too small, and
        // n = 2 gives 1000 x 750, which is taken. The division rounds down where libjpeg rounds
        // up, so the real size is not below the one tested.
        if (long(info.image_width) * n / 8 >= wantWidth && long(info.image_height) * n / 8 >= wantHeight) return n;
    }
    return 8;
}

// Decodes into *stored (in stored orientation). No object with a destructor
// lives in this frame: longjmp leaves it.
static bool decodeJpeg(FILE* file, const DecodeRequest& request, Image* stored, int* orientation, bool* tooLargeImage,
                       long* claimed, char* message) {
    jpeg_decompress_struct info;
    JpegErrors errors;
    jpeg_progress_mgr progress;
    // The error manager is set before jpeg_create_decompress, because creating the decoder can
    // itself report an error.
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFail;
    errors.manager.output_message = jpegQuiet;
    errors.manager.emit_message = jpegWarning;
    errors.cutShort = false;
    progress.progress_monitor = jpegScanLimit;
    JSAMPROW row = nullptr;
    // A libjpeg failure in any call below comes back here as a second return, with the message
    // already written.
    if (setjmp(errors.jump)) {
        strcpy(message, errors.message);
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    // Set after jpeg_create_decompress, which clears the rest of the struct.
    info.progress = &progress;
    // Bounds libjpeg's own working memory, such as the coefficients of a progressive picture; the
    // pixel buffer below is not counted in it.
    info.mem->max_memory_to_use = MAX_INPUT_BYTES;
    jpeg_stdio_src(&info, file);
    // Markers must be asked for before the header is read, or libjpeg skips them. APP1 holds EXIF
    // or XMP, APP2 the ICC profile and APP13 the IPTC block; 0xFFFF keeps each at full length.
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_save_markers(&info, JPEG_APP0 + 13, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
        // The first block of a kind wins. IPTC keeps its header, because compressJpeg writes the
        // marker back as it is, while EXIF and XMP are stored without theirs.
        if (marker->marker == JPEG_APP0 + 13 && marker->data_length > sizeof IPTC_HEADER &&
            memcmp(marker->data, IPTC_HEADER, sizeof IPTC_HEADER) == 0 && stored->metadata.iptc.empty()) {
            stored->metadata.iptc.assign(marker->data, marker->data + marker->data_length);
        }
        if (marker->marker != JPEG_APP0 + 1) continue;
        if (marker->data_length > 6 && memcmp(marker->data, EXIF_HEADER, 6) == 0 && stored->metadata.exif.empty()) {
            stored->metadata.exif.assign(marker->data + 6, marker->data + marker->data_length);
        } else if (marker->data_length > sizeof XMP_HEADER &&
                   memcmp(marker->data, XMP_HEADER, sizeof XMP_HEADER) == 0 && stored->metadata.xmp.empty()) {
            stored->metadata.xmp.assign(marker->data + sizeof XMP_HEADER, marker->data + marker->data_length);
        }
    }
    *orientation = exifOrientation(stored->metadata.exif);
    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;
    // A profile may be split over several APP2 markers; libjpeg joins them in a buffer it
    // allocates with malloc, which is freed here.
    if (jpeg_read_icc_profile(&info, &icc, &iccLength)) {
        stored->metadata.icc.assign(icc, icc + iccLength);
        free(icc);
    }
    // libjpeg turns YCCK into CMYK but neither into RGB, so those are taken as CMYK and converted
    // below. Both outputs have 4 bytes a pixel, so the buffer and the row stride are the same.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    info.scale_num = unsigned(jpegScale(info, request, *orientation >= 5));
    info.scale_denom = 8;
    jpeg_calc_output_dimensions(&info);
    // Judged on the scaled size, so a JPEG too large in full can still be read when a small
    // request lets libjpeg reduce it.
    if (!withinBound(long(info.output_width), long(info.output_height))) {
        *tooLargeImage = true;
        claimed[0] = long(info.output_width);
        claimed[1] = long(info.output_height);
        jpeg_destroy_decompress(&info);
        return false;
    }
    *stored = Image{int(info.output_width), int(info.output_height), {}, stored->metadata};
    stored->rgba.resize(size_t(stored->width) * size_t(stored->height) * 4);
    jpeg_start_decompress(&info);
    // jpeg_read_scanlines advances output_scanline, which is also where the next row goes.
    while (info.output_scanline < info.output_height) {
        row = stored->rgba.data() + size_t(info.output_scanline) * size_t(stored->width) * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    // Adobe's CMYK is stored inverted (255 is no ink), and so libjpeg gives it.
    if (cmyk) {
        const bool inverted = info.saw_Adobe_marker;
        for (size_t i = 0; i < stored->rgba.size(); i += 4) {
            uint8_t* p = &stored->rgba[i];
            int k = inverted ? p[3] : 255 - p[3];
            // Each channel is what its ink lets through times what black lets through, rounded.
            // Inverted values 200 and 128 give (25600 + 127) / 255 = 100; stored the other way, as
            // 55 and 127, they are turned into the same 200 and 128 first.
            for (int c = 0; c < 3; ++c) p[c] = uint8_t(((inverted ? p[c] : 255 - p[c]) * k + 127) / 255);
            p[3] = 255;
        }
        if (!rgbProfile(stored->metadata.icc)) stored->metadata.icc.clear();
    }
    // Looked at after the last row, since the data can run out at any point and libjpeg fills up
    // the remaining rows.
    if (errors.cutShort) {
        strcpy(message, errors.message);
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

static bool readJpeg(const std::string& path, FILE* file, const DecodeRequest& request, Image* image,
                     std::string* error) {
    // The objects with destructors live here, outside the frame that longjmp leaves. The message
    // is copied to this frame as well, because the error struct ends with decodeJpeg.
    Image stored;
    int orientation = 1;
    bool tooLargeImage = false;
    long claimed[2] = {0, 0};
    char message[JMSG_LENGTH_MAX] = "";
    if (!decodeJpeg(file, request, &stored, &orientation, &tooLargeImage, claimed, message)) {
        *error = tooLargeImage ? tooLarge(path, claimed[0], claimed[1]) : "cannot read image " + path + ": " + message;
        return false;
    }
    *image = upright(stored, orientation);
    return true;
}

// --- WebP and HEIF (whole files, within the bound)

static void webpChunk(WebPDemuxer* demux, const char* fourcc, std::vector<uint8_t>* into) {
    WebPChunkIterator chunk;
    // Takes the first chunk of that name. Its bytes belong to the demuxer, so they are copied
    // before the release; with no such chunk the target stays as it was.
    if (WebPDemuxGetChunk(demux, fourcc, 1, &chunk)) {
        into->assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
}

static bool readWebp(const std::string& path, const std::vector<uint8_t>& bytes, Image* image, std::string* error) {
    int width = 0, height = 0;
    // Reads only the header, so the size can be judged before memory for the pixels is taken.
    if (!WebPGetInfo(bytes.data(), bytes.size(), &width, &height)) {
        *error = "cannot read image " + path + ": not a WebP picture libwebp can decode";
        return false;
    }
    if (!withinBound(width, height)) {
        *error = tooLarge(path, width, height);
        return false;
    }
    *image = makeImage(width, height);
    if (WebPDecodeRGBAInto(bytes.data(), bytes.size(), image->rgba.data(), image->rgba.size(), width * 4) == nullptr) {
        *error = "cannot read image " + path + ": the WebP data is corrupt";
        return false;
    }
    WebPData data = {bytes.data(), bytes.size()};
    // When the container cannot be taken apart, the decoded picture is kept without metadata.
    if (WebPDemuxer* demux = WebPDemux(&data)) {
        webpChunk(demux, "EXIF", &image->metadata.exif);
        webpChunk(demux, "ICCP", &image->metadata.icc);
        webpChunk(demux, "XMP ", &image->metadata.xmp);
        WebPDemuxDelete(demux);
    }
    // Some writers keep the JPEG marker's "Exif\0\0" in the chunk.
    std::vector<uint8_t>& exif = image->metadata.exif;
    if (exif.size() > 6 && memcmp(exif.data(), EXIF_HEADER, 6) == 0) exif.erase(exif.begin(), exif.begin() + 6);
    *image = upright(*image, exifOrientation(exif));
    return true;
}

static bool readHeif(const std::string& path, const std::vector<uint8_t>& bytes, Image* image, std::string* error) {
    const std::string cannot = "cannot read image " + path + ": ";
    // Each step runs only while ok holds, and every path ends at the releases at the bottom, so
    // nothing here may return early.
    heif_context* context = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* decoded = nullptr;
    // The context refers to bytes without copying them, so they must stay unchanged until it is
    // freed.
    heif_error result = heif_context_read_from_memory_without_copy(context, bytes.data(), bytes.size(), nullptr);
    if (result.code == heif_error_Ok) result = heif_context_get_primary_image_handle(context, &handle);
    bool ok = result.code == heif_error_Ok;
    // The size after HEIF's own rotation, which decoding applies.
    const int width = ok ? heif_image_handle_get_width(handle) : 0, height = ok ? heif_image_handle_get_height(handle) : 0;
    std::string reason;
    if (ok && !withinBound(width, height)) {
        reason = tooLarge(path, width, height);
        ok = false;
    } else if (ok) {
        result = heif_decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
        ok = result.code == heif_error_Ok;
    }
    int stride = 0;
    // libheif may pad its rows; stride is the distance between them in bytes, and can be more than
    // width * 4.
    const uint8_t* plane = ok ? heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride) : nullptr;
    if (ok && (plane == nullptr || heif_image_get_width(decoded, heif_channel_interleaved) != width ||
               heif_image_get_height(decoded, heif_channel_interleaved) != height)) {
        result.message = "the decoded picture is not the size its header gives";
        ok = false;
    }
    // A reason from tooLarge already names the file, so only libheif's messages get the prefix.
    if (!ok) *error = !reason.empty() ? reason : cannot + result.message;
    // The EXIF orientation is not applied here: decoding has already turned the picture, and
    // upright would turn it again.
    if (ok) {
        *image = makeImage(width, height);
        for (int y = 0; y < height; ++y) {
            memcpy(&image->rgba[size_t(y) * size_t(width) * 4], plane + size_t(y) * size_t(stride), size_t(width) * 4);
        }
        heif_item_id ids[4];
        int count = heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", ids, 4);
        for (int i = 0; i < count && image->metadata.exif.empty(); ++i) {
            // Four bytes of offset to the TIFF header come first.
            std::vector<uint8_t> block(heif_image_handle_get_metadata_size(handle, ids[i]));
            if (block.size() < 4 || heif_image_handle_get_metadata(handle, ids[i], block.data()).code != heif_error_Ok) continue;
            // The stored offset counts from the end of its own four bytes: with 6, for a leading
            // "Exif" and two NULs, the TIFF header starts at 10. An offset past the end leaves
            // EXIF empty.
            size_t start = 4 + size_t(bigEndian32(block.data()));
            if (start < block.size()) image->metadata.exif.assign(block.begin() + long(start), block.end());
        }
        count = heif_image_handle_get_list_of_metadata_block_IDs(handle, "mime", ids, 4);
        for (int i = 0; i < count && image->metadata.xmp.empty(); ++i) {
            const char* type = heif_image_handle_get_metadata_content_type(handle, ids[i]);
            if (type == nullptr || strcmp(type, "application/rdf+xml") != 0) continue;
            image->metadata.xmp.resize(heif_image_handle_get_metadata_size(handle, ids[i]));
            if (heif_image_handle_get_metadata(handle, ids[i], image->metadata.xmp.data()).code != heif_error_Ok) {
                // A failed read may leave the resized buffer half filled, and clearing it also
                // lets the loop try the next block.
                image->metadata.xmp.clear();
            }
        }
        // The size is 0 when the picture has no raw profile.
        std::vector<uint8_t> icc(heif_image_handle_get_raw_color_profile_size(handle));
        if (!icc.empty() && heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok &&
            rgbProfile(icc)) {
            image->metadata.icc = icc;
        }
    }
    if (decoded != nullptr) heif_image_release(decoded);
    if (handle != nullptr) heif_image_handle_release(handle);
    heif_context_free(context);
    return ok;
}

// --- PNG (stb), from the open file

constexpr size_t MAX_PNG_METADATA = 16u << 20;  // per chunk, inflated

// zlib data inflated, at most `most` bytes; false when corrupt or larger.
static bool inflateBounded(const uint8_t* data, size_t size, size_t most, std::vector<uint8_t>* out) {
    z_stream stream = {};
    if (inflateInit(&stream) != Z_OK) return false;
    // zlib's field is not const, but inflate only reads the input.
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = uInt(size);
    int result = Z_OK;
    uint8_t chunk[1 << 14];
    while (result == Z_OK) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        result = inflate(&stream, Z_NO_FLUSH);
        out->insert(out->end(), chunk, chunk + (sizeof chunk - stream.avail_out));
        // Output grows by at most 16 KiB a round and stops soon after the bound, so a few bytes
        // that inflate to gigabytes cannot use up the memory.
        if (out->size() > most || (result == Z_BUF_ERROR && stream.avail_in == 0)) break;
    }
    inflateEnd(&stream);
    // Only a stream that reached its own end counts; data cut short ends the loop with another
    // result.
    return result == Z_STREAM_END;
}

// The metadata chunks (iCCP, eXIf, the XMP iTXt), walked before stb decodes
// the file; the others are skipped unread. A malformed chunk is left out.
static void readPngMetadata(FILE* file, PhotoMetadata* metadata) {
    uint8_t head[8];
    // Other formats that reach stb have no PNG signature and simply get no metadata.
    if (fread(head, 1, 8, file) != 8 || memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0) return;
    static const char XMP_KEYWORD[] = "XML:com.adobe.xmp";  // and its NUL
    while (fread(head, 1, 8, file) == 8) {
        const uint32_t length = bigEndian32(head);
        const std::string type(reinterpret_cast<char*>(head + 4), 4);
        // PNG limits a chunk's length to 31 bits, so a larger one means the walk can no longer
        // tell where the next chunk starts.
        if (type == "IEND" || length > 0x7FFFFFFF) break;
        if ((type != "iCCP" && type != "eXIf" && type != "iTXt") || length > MAX_PNG_METADATA) {
            // The 4 bytes more are the chunk's CRC.
            if (fseek(file, long(length) + 4, SEEK_CUR) != 0) break;
            continue;
        }
        std::vector<uint8_t> data(length);
        // The CRC is stepped over without being compared.
        if (fread(data.data(), 1, length, file) != length || fseek(file, 4, SEEK_CUR) != 0) break;
        const uint8_t* end = data.data() + data.size();
        const uint8_t* name = static_cast<const uint8_t*>(memchr(data.data(), 0, data.size()));  // after the keyword
        if (type == "eXIf") {
            metadata->exif = data;
        } else if (type == "iCCP" && name != nullptr && end - name >= 2 && name[1] == 0) {
            // After the keyword and its NUL comes the compression method, 0 for deflate, and then
            // the zlib data from name + 2.
            std::vector<uint8_t> icc;
            if (inflateBounded(name + 2, size_t(end - name - 2), MAX_PNG_METADATA, &icc) && rgbProfile(icc)) {
                metadata->icc = icc;
            }
        } else if (type == "iTXt" && data.size() >= sizeof XMP_KEYWORD + 2 &&
                   memcmp(data.data(), XMP_KEYWORD, sizeof XMP_KEYWORD) == 0) {
            // The keyword with its NUL takes 18 bytes, so name is at 17, the compression flag at
            // 18 and the method at 19. The size test asks for 20 bytes, which puts name + 3 at the
            // end of the data at most.
            const bool compressed = name[1] != 0;
            // Then the language and the translated keyword, each up to a NUL.
            const uint8_t* text = name + 3;
            for (int field = 0; field < 2 && text != nullptr && text < end; ++field) {
                text = static_cast<const uint8_t*>(memchr(text, 0, size_t(end - text)));
                if (text != nullptr) ++text;
            }
            // Without the NULs there is no telling where the text begins, so the chunk is left out
            // and the walk goes on.
            if (text == nullptr || text > end) continue;
            std::vector<uint8_t> xmp;
            if (!compressed) {
                metadata->xmp.assign(text, end);
            } else if (inflateBounded(text, size_t(end - text), MAX_PNG_METADATA, &xmp)) {
                metadata->xmp = xmp;
            }
        }
    }
}

static bool readPng(const std::string& path, FILE* file, Image* image, std::string* error) {
    PhotoMetadata metadata;
    readPngMetadata(file, &metadata);
    // stb reads from the current position, which the metadata walk has moved.
    rewind(file);
    int width = 0, height = 0, channels = 0;
    // When stb cannot read the header, the load below fails as well and supplies the reason.
    if (stbi_info_from_file(file, &width, &height, &channels) && !withinBound(width, height)) {
        *error = tooLarge(path, width, height);
        return false;
    }
    // The 4 asks for RGBA whatever the file holds; channels only receives the file's own count.
    stbi_uc* pixels = stbi_load_from_file(file, &width, &height, &channels, 4);
    if (pixels == nullptr) {
        *error = "cannot read image " + path + ": " + stbi_failure_reason();
        return false;
    }
    *image = makeImage(width, height);
    memcpy(image->rgba.data(), pixels, image->rgba.size());
    image->metadata = metadata;
    stbi_image_free(pixels);
    *image = upright(*image, exifOrientation(metadata.exif));
    return true;
}

// The format is judged by content, not by the name's ending. The decoders start from the beginning
// of the file, hence the rewind after the look at the head.
bool readImage(const std::string& path, Image* image, std::string* error, const DecodeRequest& request) {
    InputFile input;
    if (!openInput(path, &input, error)) return false;
    uint8_t head[12] = {};
    size_t got = fread(head, 1, sizeof head, input.file);
    rewind(input.file);
    if (got >= 2 && head[0] == 0xFF && head[1] == 0xD8) return readJpeg(path, input.file, request, image, error);
    const bool webp = got == 12 && memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "WEBP", 4) == 0;
    const bool heif = got == 12 && heif_check_filetype(head, 12) != heif_filetype_no;
    // Whatever is not JPEG, WebP or HEIF goes to stb, which also reports unknown data as an error.
    if (!webp && !heif) return readPng(path, input.file, image, error);
    std::vector<uint8_t> bytes;
    if (!readWhole(&input, &bytes)) {
        *error = "cannot read image " + path + ": " + (ferror(input.file) ? strerror(errno) : "it is shorter than it was");
        return false;
    }
    return webp ? readWebp(path, bytes, image, error) : readHeif(path, bytes, image, error);
}

// Shrinks by the smallest whole factor at which both sides fit, rounding sides up. For 4000 x 3000
// and maxSide 1500, factor 2 gives 2000, too wide, and factor 3 gives 1334 x 1000. maxSide must be
// at least 1, since a side rounded up does not reach 0.
Image reduceToFit(const Image& image, int maxSide) {
    int factor = 1;
    while ((image.width + factor - 1) / factor > maxSide || (image.height + factor - 1) / factor > maxSide) ++factor;
    if (factor == 1) return image;
    Image out = makeImage((image.width + factor - 1) / factor, (image.height + factor - 1) / factor);
    out.metadata = image.metadata;
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            unsigned sum[4] = {0, 0, 0, 0}, count = 0;
            // Averages a factor x factor block. Blocks at the right and bottom edges may be
            // smaller: at width 4000 and factor 3, column 1333 covers source column 3999 alone,
            // which is why count is taken as it goes.
            for (int sy = y * factor; sy < (y + 1) * factor && sy < image.height; ++sy) {
                for (int sx = x * factor; sx < (x + 1) * factor && sx < image.width; ++sx, ++count) {
                    const uint8_t* p = &image.rgba[(size_t(sy) * size_t(image.width) + size_t(sx)) * 4];
                    for (int c = 0; c < 4; ++c) sum[c] += p[c];
                }
            }
            uint8_t* q = &out.rgba[(size_t(y) * size_t(out.width) + size_t(x)) * 4];
            // Adding half the count rounds to the nearest: a sum of 5 over 2 pixels gives 3.
            // Rounding the sides up ensures that each block has at least one pixel, so count is
            // not 0.
            for (int c = 0; c < 4; ++c) q[c] = uint8_t((sum[c] + count / 2) / count);
        }
    }
    return out;
}

// --- Writing

// The temporary file being written, removed if a signal ends the process.
static char mTemporary[4096];
// sig_atomic_t and volatile, because the signal handler reads it at any moment.
static volatile sig_atomic_t mTemporaryInUse = 0;
static const int REMOVE_ON[] = {SIGINT, SIGTERM, SIGHUP};
// Entry i belongs to REMOVE_ON[i]; the loops that save and restore count to 3, so both arrays and
// both loops change together.
static struct sigaction mPreviousActions[3];

// Runs inside a signal handler, so it may only make calls allowed there, such as unlink and raise,
// and works on a plain char array instead of a string.
static void removeTemporaryAndDie(int signal) {
    if (mTemporaryInUse) unlink(mTemporary);
    // The signal is blocked while its handler runs, so the raised one arrives on return and the
    // process ends as killed by that signal.
    raise(signal);  // SA_RESETHAND: now with the default action
}

static void removeOnSignals(const std::string& pattern) {
    // The name is in place before the flag, and the flag before the handlers, so a handler finds a
    // complete name. The pattern and its NUL must fit mTemporary, which beginOutput checks.
    memcpy(mTemporary, pattern.c_str(), pattern.size() + 1);
    mTemporaryInUse = 1;
    struct sigaction action = {};
    action.sa_handler = removeTemporaryAndDie;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < 3; ++i) sigaction(REMOVE_ON[i], &action, &mPreviousActions[i]);
}

static void stopRemovingOnSignals() {
    // Puts back what removeOnSignals saved, so it must only follow that call. The handlers go
    // before the flag, so a signal in between still removes the file.
    for (size_t i = 0; i < 3; ++i) sigaction(REMOVE_ON[i], &mPreviousActions[i], nullptr);
    mTemporaryInUse = 0;
}

// stb may deliver the file in several pieces, which are appended in order.
static void appendBytes(void* context, void* data, int size) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(context);
    bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

enum class Format { PNG, JPEG, WEBP, UNKNOWN };

static Format outputFormat(const std::string& path) {
    // Standard output has no ending to go by and gets PNG.
    if (path == "-" || endsWith(path, ".png")) return Format::PNG;
    if (endsWith(path, ".jpg") || endsWith(path, ".jpeg")) return Format::JPEG;
    if (endsWith(path, ".webp")) return Format::WEBP;
    return Format::UNKNOWN;
}

static std::string notClobbered(const std::string& path) {
    return "not overwriting " + path + ": it exists (--no-clobber)";
}

bool outputPathUsable(const std::string& path, std::string* error, bool noClobber) {
    struct stat existing;
    // lstat sees a symbolic link itself, so a link is refused as not regular; the later rename
    // would replace the link and not the file behind it. A name that does not exist is usable.
    if (path != "-" && lstat(path.c_str(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode)) {
            *error = "cannot write " + path + ": it exists and is not a regular file";
            return false;
        }
        if (noClobber) {
            *error = notClobbered(path);
            return false;
        }
    }
    return true;
}

// Tells a caller before any decoding whether writeImage would accept the name; writeImage asks
// again itself.
bool imageOutputUsable(const std::string& path, std::string* error, bool noClobber) {
    if (outputFormat(path) == Format::UNKNOWN) {
        *error = "cannot write " + path + ": the name must end in .png, .jpg, .jpeg or .webp";
        return false;
    }
    return outputPathUsable(path, error, noClobber);
}

// One chunk of a PNG: length, type, data, CRC of type and data.
static void pngChunk(std::vector<uint8_t>* png, const char* type, const std::vector<uint8_t>& data) {
    const uint32_t length = uint32_t(data.size());
    const uint8_t size[4] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
    png->insert(png->end(), size, size + 4);
    // The CRC starts at the type, so this marks the place after the length.
    size_t body = png->size();
    png->insert(png->end(), type, type + 4);
    png->insert(png->end(), data.begin(), data.end());
    uLong crc = crc32(0, png->data() + body, uInt(png->size() - body));
    const uint8_t check[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
    png->insert(png->end(), check, check + 4);
}

// stb's PNG with the metadata chunks after its header: iCCP, eXIf, and XMP
// as the iTXt chunk Adobe names.
static bool encodePng(const Image& image, const std::vector<uint8_t>& exif, std::vector<uint8_t>* png) {
    std::vector<uint8_t> plain;
    if (!stbi_write_png_to_func(appendBytes, &plain, image.width, image.height, 4, image.rgba.data(), image.width * 4)) {
        return false;
    }
    // 33 bytes: the signature is 8, the IHDR chunk's length, type and CRC 12, and its data 13. The
    // metadata goes in here, as IHDR must come first and iCCP must precede the pixel data.
    const size_t afterHeader = 8 + 12 + 13;  // signature, IHDR
    png->assign(plain.begin(), plain.begin() + long(afterHeader));
    const PhotoMetadata& metadata = image.metadata;
    if (!metadata.icc.empty()) {
        static const char NAME[] = "ICC profile";
        std::vector<uint8_t> chunk(NAME, NAME + sizeof NAME);  // with its NUL
        chunk.push_back(0);                                    // deflate
        // The worst-case size is reserved; compress2 then sets size to the real one, and the chunk
        // is cut to it below.
        uLongf size = compressBound(uLong(metadata.icc.size()));
        chunk.resize(chunk.size() + size);
        if (compress2(chunk.data() + sizeof NAME + 1, &size, metadata.icc.data(), uLong(metadata.icc.size()), 9) != Z_OK) {
            return false;
        }
        chunk.resize(sizeof NAME + 1 + size);
        pngChunk(png, "iCCP", chunk);
    }
    if (!exif.empty()) pngChunk(png, "eXIf", exif);
    if (!metadata.xmp.empty()) {
        static const char KEYWORD[] = "XML:com.adobe.xmp";
        std::vector<uint8_t> chunk(KEYWORD, KEYWORD + sizeof KEYWORD);
        const uint8_t uncompressedNoLanguage[4] = {0, 0, 0, 0};  // flag, method, language, translated keyword
        chunk.insert(chunk.end(), uncompressedNoLanguage, uncompressedNoLanguage + 4);
        chunk.insert(chunk.end(), metadata.xmp.begin(), metadata.xmp.end());
        pngChunk(png, "iTXt", chunk);
    }
    png->insert(png->end(), plain.begin() + long(afterHeader), plain.end());
    return true;
}

// An APP2 chunk holds 65519 bytes of profile after its header, and the
// chunk count is one byte.
constexpr size_t MAX_JPEG_ICC_BYTES = 255 * 65519;

// No object with a destructor lives in this frame: longjmp leaves it.
static bool compressJpeg(const Image& image, const std::vector<uint8_t>& exif, int quality, unsigned char** jpeg,
                         unsigned long* size) {
    jpeg_compress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFail;
    errors.manager.output_message = jpegQuiet;
    JSAMPROW row = nullptr;
    // Failures in the calls below land here. The message is not passed on; writeImage gives a
    // general one.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, jpeg, size);
    info.image_width = JDIMENSION(image.width);
    info.image_height = JDIMENSION(image.height);
    info.input_components = 4;
    // libjpeg ignores the fourth byte, so transparent pixels keep their colour and become opaque.
    info.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&info);  // 4:2:0
    jpeg_set_quality(&info, quality, TRUE);
    info.write_JFIF_header = exif.empty();  // EXIF's APP1 comes first otherwise
    jpeg_start_compress(&info, TRUE);
    const PhotoMetadata& metadata = image.metadata;
    // A marker's 16-bit length counts its own two bytes, leaving 65533 for the content. With the
    // 6-byte header, EXIF of up to 65527 bytes fits and a longer block is left out. Markers belong
    // after jpeg_start_compress and before the first row.
    if (!exif.empty() && exif.size() + 6 <= 0xFFFF - 2) {
        jpeg_write_m_header(&info, JPEG_APP0 + 1, unsigned(exif.size() + 6));
        for (int i = 0; i < 6; ++i) jpeg_write_m_byte(&info, EXIF_HEADER[i]);
        for (uint8_t byte : exif) jpeg_write_m_byte(&info, byte);
    }
    if (!metadata.icc.empty() && metadata.icc.size() <= MAX_JPEG_ICC_BYTES) {
        // Splits the profile over as many APP2 markers as it needs.
        jpeg_write_icc_profile(&info, metadata.icc.data(), unsigned(metadata.icc.size()));
    }
    if (!metadata.iptc.empty() && metadata.iptc.size() <= 0xFFFF - 2) {
        jpeg_write_marker(&info, JPEG_APP0 + 13, metadata.iptc.data(), unsigned(metadata.iptc.size()));
    }
    // The header with its NUL is 29 bytes, so XMP of up to 65504 bytes fits in the one marker
    // written here.
    if (!metadata.xmp.empty() && metadata.xmp.size() + sizeof XMP_HEADER <= 0xFFFF - 2) {
        jpeg_write_m_header(&info, JPEG_APP0 + 1, unsigned(metadata.xmp.size() + sizeof XMP_HEADER));
        for (size_t i = 0; i < sizeof XMP_HEADER; ++i) jpeg_write_m_byte(&info, XMP_HEADER[i]);
        for (uint8_t byte : metadata.xmp) jpeg_write_m_byte(&info, byte);
    }
    while (info.next_scanline < info.image_height) {
        // libjpeg's row type is not const, but compressing only reads the row.
        row = const_cast<JSAMPROW>(image.rgba.data() + size_t(info.next_scanline) * size_t(image.width) * 4);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

static bool encodeWebp(const Image& image, const std::vector<uint8_t>& exif, int quality, std::vector<uint8_t>* webp) {
    uint8_t* plain = nullptr;
    size_t size = WebPEncodeRGBA(image.rgba.data(), image.width, image.height, image.width * 4, float(quality), &plain);
    if (size == 0) return false;
    const PhotoMetadata& metadata = image.metadata;
    // Without metadata the encoder's own file is complete and needs no container work. IPTC does
    // not count here, as only compressJpeg writes it.
    if (exif.empty() && metadata.icc.empty() && metadata.xmp.empty()) {
        webp->assign(plain, plain + size);
        WebPFree(plain);
        return true;
    }
    WebPMux* mux = WebPMuxNew();
    WebPData picture = {plain, size}, assembled = {nullptr, 0};
    // The 1 makes the mux copy the picture.
    bool ok = mux != nullptr && WebPMuxSetImage(mux, &picture, 1) == WEBP_MUX_OK;
    const struct {
        const char* fourcc;
        const std::vector<uint8_t>& bytes;
    } CHUNKS[] = {{"EXIF", exif}, {"ICCP", metadata.icc}, {"XMP ", metadata.xmp}};
    // After the first failure the remaining chunks are skipped, and control still reaches the
    // releases below.
    for (const auto& chunk : CHUNKS) {
        WebPData data = {chunk.bytes.data(), chunk.bytes.size()};
        if (ok && !chunk.bytes.empty()) ok = WebPMuxSetChunk(mux, chunk.fourcc, &data, 1) == WEBP_MUX_OK;
    }
    ok = ok && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
    if (ok) webp->assign(assembled.bytes, assembled.bytes + assembled.size);
    // assembled starts out empty, so clearing it is also right when nothing was assembled.
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    WebPFree(plain);
    return ok;
}

// The picture is encoded completely before the output is begun, so a failed encode leaves a file
// already at path untouched.
bool writeImage(const std::string& path, const Image& image, std::string* error, const WriteOptions& options,
                std::vector<std::string>* notes) {
    if (!imageOutputUsable(path, error, options.noClobber)) return false;
    const int quality = options.quality;
    if (outputFormat(path) == Format::JPEG && image.metadata.icc.size() > MAX_JPEG_ICC_BYTES && notes != nullptr) {
        notes->push_back("its ICC profile of " + std::to_string(image.metadata.icc.size()) +
                         " bytes is left out: a JPEG holds at most " + std::to_string(MAX_JPEG_ICC_BYTES));
    }
    const std::vector<uint8_t> exif = exifForOutput(image.metadata.exif, image.width, image.height);
    std::vector<uint8_t> encoded;
    bool ok = false;
    switch (outputFormat(path)) {
        case Format::JPEG: {
            // Null tells jpeg_mem_dest to allocate the buffer itself; it uses malloc, hence the
            // free below.
            unsigned char* jpeg = nullptr;
            unsigned long size = 0;
            ok = compressJpeg(image, exif, quality, &jpeg, &size);
            if (ok) encoded.assign(jpeg, jpeg + size);
            free(jpeg);
            break;
        }
        case Format::WEBP: ok = encodeWebp(image, exif, quality, &encoded); break;
        case Format::PNG: ok = encodePng(image, exif, &encoded); break;
        case Format::UNKNOWN: break;
    }
    if (!ok) {
        *error = "cannot encode image for " + path;
        return false;
    }
    if (path == "-") {
        // Standard output is written directly, with no temporary file and no signal handlers, so
        // neither finishOutput nor abandonOutput follows.
        PendingOutput out{"standard output", "", STDOUT_FILENO, false};
        return writeAll(&out, encoded.data(), encoded.size(), error);
    }
    PendingOutput output;
    // beginOutput and finishOutput clean up after their own failures; only a failed writeAll needs
    // abandonOutput from here.
    if (!beginOutput(path, &output, error, options.noClobber)) {
        return false;
    }
    if (!writeAll(&output, encoded.data(), encoded.size(), error)) {
        abandonOutput(&output);
        return false;
    }
    return finishOutput(&output, error);
}

// write may take only part of the data, so the loop goes on from where it stopped, and a call
// broken off by a signal is repeated. A result of 0 counts as a full disk, or the loop might not
// end.
bool writeAll(PendingOutput* output, const void* data, size_t size, std::string* error) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t written = write(output->fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            *error = "cannot write " + output->path + ": " + (written < 0 ? strerror(errno) : "disk full");
            return false;
        }
        bytes += written;
        size -= size_t(written);
    }
    return true;
}

// Opens a temporary file beside the target, with the target's mode and with signal handlers that
// remove it. The target itself stays as it was until finishOutput.
bool beginOutput(const std::string& path, PendingOutput* output, std::string* error, bool noClobber) {
    *output = PendingOutput{path, "", -1, noClobber};
    if (!outputPathUsable(path, error, noClobber)) {
        return false;
    }
    // Beside the output, so that the rename stays on one file system; a name
    // of its own length, so that it fits wherever the output's name does.
    size_t slash = path.rfind('/');
    // "out/a.png" gives "out/.tavfx-XXXXXX", and "a.png" gives "./.tavfx-XXXXXX".
    std::string pattern = (slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1)) + ".tavfx-XXXXXX";
    if (pattern.size() >= sizeof mTemporary) {
        *error = "cannot write " + path + ": the name is too long";
        return false;
    }
    // A file replaced keeps its mode; a new one gets what the umask gives
    // (mkstemp makes it 0600).
    struct stat existing;
    mode_t mode = 0;
    if (stat(path.c_str(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    } else {
        // The mask can only be read by setting it, so for a moment it is 0 for the whole process,
        // and a file another thread creates just then gets wider permissions.
        mode_t mask = umask(0);
        umask(mask);
        // A umask of 022 gives 0666 & ~022 = 0644.
        mode = 0666 & ~mask;
    }
    // Before mkstemp, so that there is no moment when the file exists and a signal would leave it
    // behind. mkstemp then fills in the X's in mTemporary itself, where the handler finds the
    // final name.
    removeOnSignals(pattern);
    output->fd = mkstemp(mTemporary);
    if (output->fd < 0 || fchmod(output->fd, mode) != 0) {
        *error = "cannot write " + path + ": " + strerror(errno);
        // Called after the message is built, since closing and unlinking may change errno.
        abandonOutput(output);
        return false;
    }
    output->temporary = mTemporary;
    return true;
}

bool finishOutput(PendingOutput* output, std::string* error) {
    // close reports what a delayed write-back found (a full disk, a quota).
    bool closed = output->fd < 0 || close(output->fd) == 0;
    // Set even when close failed, as the descriptor must not be closed a second time by
    // abandonOutput.
    output->fd = -1;
    // link fails with EEXIST when a file has appeared under the name since beginOutput looked,
    // whereas rename replaces it in one step; readers see the old file or the complete new one.
    const bool placed = closed && (output->noClobber ? link(output->temporary.c_str(), output->path.c_str()) == 0
                                                     : rename(output->temporary.c_str(), output->path.c_str()) == 0);
    if (!placed) {
        *error = closed && output->noClobber && errno == EEXIST ? notClobbered(output->path)
                                                                : "cannot write " + output->path + ": " + strerror(errno);
        abandonOutput(output);
        return false;
    }
    // link leaves the file under two names, so the temporary one is taken away; after rename it is
    // already gone.
    if (output->noClobber) unlink(output->temporary.c_str());
    stopRemovingOnSignals();
    return true;
}

// Works from mTemporary and not from output->temporary, which is still empty when beginOutput
// fails halfway. The target is not touched. The file is removed before the handlers are, so a
// signal in between cannot leave it behind.
void abandonOutput(PendingOutput* output) {
    if (output->fd >= 0) close(output->fd);
    output->fd = -1;
    if (mTemporaryInUse) unlink(mTemporary);
    stopRemovingOnSignals();
}
