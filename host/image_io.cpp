#include "host/image_io.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "stb_image.h"
#include "stb_image_write.h"

Image makeImage(int width, int height) {
    Image image;
    image.width = width;
    image.height = height;
    image.rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    return image;
}

bool readImage(const std::string& path, Image* image, std::string* error) {
    int width = 0;
    int height = 0;
    int channels = 0;
    if (stbi_info(path.c_str(), &width, &height, &channels) &&
        (width > MAX_IMAGE_SIZE || height > MAX_IMAGE_SIZE)) {
        *error = "cannot read image " + path + ": " + std::to_string(width) + "x" + std::to_string(height) +
                 " is larger than " + std::to_string(MAX_IMAGE_SIZE) + "x" + std::to_string(MAX_IMAGE_SIZE);
        return false;
    }
    stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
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

bool writeImage(const std::string& path, const Image& image, std::string* error) {
    std::vector<uint8_t> encoded;
    int ok = 0;
    if (endsWith(path, ".jpg") || endsWith(path, ".jpeg")) {
        ok = stbi_write_jpg_to_func(appendBytes, &encoded, image.width, image.height, 4, image.rgba.data(), 92);
    } else {
        ok = stbi_write_png_to_func(appendBytes, &encoded, image.width, image.height, 4, image.rgba.data(),
                                    image.width * 4);
    }
    if (!ok) {
        *error = "cannot encode image for " + path;
        return false;
    }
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
    int fd = mkstemp(mTemporary);
    if (fd < 0) {
        *error = "cannot write " + path + ": " + strerror(errno);
        stopRemovingOnSignals();
        return false;
    }
    // mkstemp makes it 0600: the output gets what a new file would.
    mode_t mask = umask(0);
    umask(mask);
    bool written = fchmod(fd, 0666 & ~mask) == 0 &&
                   write(fd, encoded.data(), encoded.size()) == static_cast<ssize_t>(encoded.size());
    int savedErrno = errno;
    written = close(fd) == 0 && written;
    if (!written || rename(mTemporary, path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + strerror(written ? errno : savedErrno);
        unlink(mTemporary);
        stopRemovingOnSignals();
        return false;
    }
    stopRemovingOnSignals();
    return true;
}
