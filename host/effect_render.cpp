#include "host/effect_render.h"

#include <string.h>

#include "effects/internal/internal_effect.h"
#include "host/egl_context.h"
#include "host/scene.h"
#include "render/frame.h"

const std::vector<EffectInfo>& effectCatalog() {
    static const std::vector<EffectInfo> CATALOG = {
        {EFFECT_NORMAL, "normal", "internal", "-"},
        {EFFECT_SEPIA, "sepia", "internal", "-"},
        {EFFECT_VINTAGE, "vintage", "internal", "-"},
        {EFFECT_OLD_TIME_PHOTO, "old-time-photo", "internal", "overlay (type 5)"},
        {EFFECT_GRAY, "gray", "internal", "-"},
        {EFFECT_COLOR_FADE, "color-fade", "internal", "-"},
        {EFFECT_COMIC, "comic", "internal", "-"},
        {EFFECT_PASTEL_SKETCH, "pastel-sketch", "internal", "overlay atlas (type 11)"},
        {EFFECT_GOTHIC_NOIR, "gothic-noir", "internal", "-"},
        {EFFECT_SAND_STONE, "sandstone", "internal", "grain overlay (type 14)"},
        {EFFECT_RAINBOW, "rainbow", "internal", "-"},
        {EFFECT_NASHVILLE, "nashville", "internal", "-"},
        {EFFECT_FISHEYE, "fisheye", "internal", "preview size"},
        {EFFECT_VIGNETTE, "vignette", "internal", "-"},
    };
    return CATALOG;
}

const EffectInfo* findEffect(const std::string& idOrName) {
    for (const EffectInfo& effect : effectCatalog()) {
        if (idOrName == effect.name || idOrName == std::to_string(effect.id)) {
            return &effect;
        }
    }
    return nullptr;
}

Overlays defaultOverlays() {
    return Overlays{makeOldTimePhotoOverlay(320, 240), makePastelAtlas(512, 512), makeSandGrain(256, 256)};
}

static void addOverlay(int type, const Image& image) {
    std::vector<int32_t> pixels(image.rgba.size() / 4);
    memcpy(pixels.data(), image.rgba.data(), image.rgba.size());
    initInternalTexture(type, 0, static_cast<float>(image.width), static_cast<float>(image.height), pixels.data());
}

void startLibrary(const Overlays& overlays) {
    initializeInternalEffect(false);
    addOverlay(TEXTURE_OLD_TIME_PHOTO, overlays.oldTimePhoto);
    addOverlay(TEXTURE_PASTEL_SKETCH, overlays.pastelSketch);
    addOverlay(TEXTURE_SAND_STONE, overlays.sandStone);
}

void stopLibrary() {
    releaseInternalEffect();
}

GLuint createCameraTexture(const Image& image) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.rgba.data());
    return texture;
}

void orthographicMatrix(float width, float height, float matrix[16]) {
    memset(matrix, 0, 16 * sizeof(float));
    matrix[0] = 2.0f / width;
    matrix[5] = 2.0f / height;
    matrix[10] = -1.0f;
    matrix[12] = -1.0f;
    matrix[13] = -1.0f;
    matrix[15] = 1.0f;
}

bool renderEffect(int effectId, GLuint cameraTexture, int width, int height, Image* output) {
    RenderTarget target;
    if (!createRenderTarget(&target, width, height)) {
        return false;
    }
    float matrix[16];
    orthographicMatrix(static_cast<float>(width), static_cast<float>(height), matrix);
    const float rect[4] = {0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)};
    const float texCoords[8] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
    setCurrEffect(effectId);
    setSize(static_cast<float>(width), static_cast<float>(height));
    renderFrame(matrix, static_cast<int>(cameraTexture), rect, texCoords, 0.0f);
    *output = makeImage(width, height);
    readRenderTarget(target, output->rgba.data());
    destroyRenderTarget(&target);
    return true;
}
