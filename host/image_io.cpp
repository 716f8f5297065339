#include "host/image_io.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libexif/exif-data.h>
#include <turbojpeg.h>

#include "stb_image.h"
#include "stb_image_write.h"

Image makeImage(int width, int height) {
    Image image;
    image.width = width;
    image.height = height;
    image.rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    return image;
}

static std::string tooLarge(const std::string& path, int width, int height) {
    return "cannot read image " + path + ": " + std::to_string(width) + "x" + std::to_string(height) +
           " is larger than " + std::to_string(MAX_IMAGE_SIZE) + "x" + std::to_string(MAX_IMAGE_SIZE);
}

static bool readFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    FILE* file = fopen(path.c_str(), "rb");
    struct stat info;
    if (file == nullptr || fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = "cannot read image " + path + ": " + (file == nullptr ? strerror(errno) : "not a regular file");
        if (file != nullptr) fclose(file);
        return false;
    }
    bytes->resize(static_cast<size_t>(info.st_size));
    bool read = fread(bytes->data(), 1, bytes->size(), file) == bytes->size();
    fclose(file);
    if (!read) {
        *error = "cannot read image " + path + ": " + strerror(errno);
    }
    return read;
}

// EXIF orientation 1 to 8 of a JPEG; 1 (upright) when it has none.
static int exifOrientation(const std::vector<uint8_t>& jpeg) {
    ExifData* exif = exif_data_new_from_data(jpeg.data(), static_cast<unsigned int>(jpeg.size()));
    if (exif == nullptr) return 1;
    int orientation = 1;
    ExifEntry* entry = exif_data_get_entry(exif, EXIF_TAG_ORIENTATION);
    if (entry != nullptr && entry->format == EXIF_FORMAT_SHORT && entry->components == 1) {
        orientation = exif_get_short(entry->data, exif_data_get_byte_order(exif));
    }
    exif_data_unref(exif);
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// The stored image turned upright as its EXIF orientation says: 2 mirrors,
// 3 turns half round, 4 flips, 5 transposes, 6 turns a quarter clockwise, 7
// transverses, 8 turns a quarter counterclockwise.
static Image upright(const Image& stored, int orientation) {
    if (orientation == 1) return stored;
    const bool swaps = orientation >= 5;
    Image out = makeImage(swaps ? stored.height : stored.width, swaps ? stored.width : stored.height);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sx = x, sy = y;  // where the output pixel lies in the stored image
            switch (orientation) {
                case 2: sx = stored.width - 1 - x; break;
                case 3: sx = stored.width - 1 - x; sy = stored.height - 1 - y; break;
                case 4: sy = stored.height - 1 - y; break;
                case 5: sx = y; sy = x; break;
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

// libjpeg-turbo, as the platform's image decoder decodes: accurate DCT,
// fancy upsampling; then the EXIF orientation.
static bool readJpeg(const std::string& path, const std::vector<uint8_t>& bytes, Image* image, std::string* error) {
    tjhandle decoder = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    bool ok = decoder != nullptr &&
              tjDecompressHeader3(decoder, bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                                  &subsampling, &colourspace) == 0;
    if (ok && (width > MAX_IMAGE_SIZE || height > MAX_IMAGE_SIZE)) {
        *error = tooLarge(path, width, height);
        tjDestroy(decoder);
        return false;
    }
    Image stored;
    if (ok) {
        stored = makeImage(width, height);
        ok = tjDecompress2(decoder, bytes.data(), static_cast<unsigned long>(bytes.size()), stored.rgba.data(), width,
                           0, height, TJPF_RGBA, 0) == 0;
    }
    if (!ok) {
        *error = "cannot read image " + path + ": " + (decoder != nullptr ? tjGetErrorStr2(decoder) : "no decoder");
    }
    if (decoder != nullptr) tjDestroy(decoder);
    if (ok) *image = upright(stored, exifOrientation(bytes));
    return ok;
}

bool readImage(const std::string& path, Image* image, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!readFile(path, &bytes, error)) {
        return false;
    }
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        return readJpeg(path, bytes, image, error);
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    const int length = static_cast<int>(bytes.size());
    if (stbi_info_from_memory(bytes.data(), length, &width, &height, &channels) &&
        (width > MAX_IMAGE_SIZE || height > MAX_IMAGE_SIZE)) {
        *error = tooLarge(path, width, height);
        return false;
    }
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, 4);
    if (pixels == nullptr) {
        *error = "cannot read image " + path + ": " + stbi_failure_reason();
        return false;
    }
    *image = makeImage(width, height);
    memcpy(image->rgba.data(), pixels, image->rgba.size());
    stbi_image_free(pixels);
    return true;
}

// The temporary file being written, removed if a signal ends the process.
static char mTemporary[4096];
static volatile sig_atomic_t mTemporaryInUse = 0;
static const int REMOVE_ON[] = {SIGINT, SIGTERM, SIGHUP};
static struct sigaction mPreviousActions[3];

static void removeTemporaryAndDie(int signal) {
    if (mTemporaryInUse) unlink(mTemporary);
    raise(signal);  // SA_RESETHAND: now with the default action
}

static void removeOnSignals(const std::string& pattern) {
    memcpy(mTemporary, pattern.c_str(), pattern.size() + 1);
    mTemporaryInUse = 1;
    struct sigaction action = {};
    action.sa_handler = removeTemporaryAndDie;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < 3; ++i) sigaction(REMOVE_ON[i], &action, &mPreviousActions[i]);
}

static void stopRemovingOnSignals() {
    for (size_t i = 0; i < 3; ++i) sigaction(REMOVE_ON[i], &mPreviousActions[i], nullptr);
    mTemporaryInUse = 0;
}

static bool endsWith(const std::string& text, const char* suffix) {
    size_t length = strlen(suffix);
    return text.size() >= length && strcasecmp(text.c_str() + text.size() - length, suffix) == 0;
}

static void appendBytes(void* context, void* data, int size) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(context);
    bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

bool outputPathUsable(const std::string& path, std::string* error) {
    struct stat existing;
    if (lstat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        *error = "cannot write " + path + ": it exists and is not a regular file";
        return false;
    }
    return true;
}

bool writeImage(const std::string& path, const Image& image, std::string* error, int jpegQuality) {
    std::vector<uint8_t> encoded;
    int ok = 0;
    if (endsWith(path, ".jpg") || endsWith(path, ".jpeg")) {
        tjhandle encoder = tjInitCompress();
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        ok = encoder != nullptr && tjCompress2(encoder, image.rgba.data(), image.width, 0, image.height, TJPF_RGBA,
                                               &jpeg, &size, TJSAMP_420, jpegQuality, 0) == 0;
        if (ok) encoded.assign(jpeg, jpeg + size);
        tjFree(jpeg);
        if (encoder != nullptr) tjDestroy(encoder);
    } else {
        ok = stbi_write_png_to_func(appendBytes, &encoded, image.width, image.height, 4, image.rgba.data(),
                                    image.width * 4);
    }
    if (!ok) {
        *error = "cannot encode image for " + path;
        return false;
    }
    PendingOutput output;
    if (!beginOutput(path, &output, error)) {
        return false;
    }
    if (write(output.fd, encoded.data(), encoded.size()) != static_cast<ssize_t>(encoded.size())) {
        *error = "cannot write " + path + ": " + strerror(errno);
        abandonOutput(&output);
        return false;
    }
    return finishOutput(&output, error);
}

bool beginOutput(const std::string& path, PendingOutput* output, std::string* error) {
    *output = PendingOutput{path, "", -1};
    if (!outputPathUsable(path, error)) {
        return false;
    }
    // Beside the output, so that the rename stays on one file system.
    size_t slash = path.rfind('/');
    std::string pattern = (slash == std::string::npos ? "./." + path
                                                      : path.substr(0, slash + 1) + "." + path.substr(slash + 1)) +
                          ".XXXXXX";
    if (pattern.size() >= sizeof mTemporary) {
        *error = "cannot write " + path + ": the name is too long";
        return false;
    }
    removeOnSignals(pattern);
    output->fd = mkstemp(mTemporary);
    // mkstemp makes it 0600: the output gets what a new file would.
    mode_t mask = umask(0);
    umask(mask);
    if (output->fd < 0 || fchmod(output->fd, 0666 & ~mask) != 0) {
        *error = "cannot write " + path + ": " + strerror(errno);
        abandonOutput(output);
        return false;
    }
    output->temporary = mTemporary;
    return true;
}

bool finishOutput(PendingOutput* output, std::string* error) {
    bool closed = output->fd < 0 || close(output->fd) == 0;
    output->fd = -1;
    if (!closed || rename(output->temporary.c_str(), output->path.c_str()) != 0) {
        *error = "cannot write " + output->path + ": " + strerror(errno);
        abandonOutput(output);
        return false;
    }
    stopRemovingOnSignals();
    return true;
}

void abandonOutput(PendingOutput* output) {
    if (output->fd >= 0) close(output->fd);
    output->fd = -1;
    if (mTemporaryInUse) unlink(mTemporary);
    stopRemovingOnSignals();
}
