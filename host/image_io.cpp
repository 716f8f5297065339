#include "host/image_io.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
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

static bool endsWith(const std::string& text, const char* suffix) {
    size_t length = strlen(suffix);
    return text.size() >= length && strcasecmp(text.c_str() + text.size() - length, suffix) == 0;
}

static void appendBytes(void* context, void* data, int size) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(context);
    bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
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
    std::string temporary = path + ".partial";
    FILE* file = fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    bool written = fwrite(encoded.data(), 1, encoded.size(), file) == encoded.size();
    written = (fclose(file) == 0) && written;
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
