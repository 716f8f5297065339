/*
 * Renders one effect offscreen: a target is created and bound, the frame is drawn, and the pixels
 * are copied out before the target goes away.
 */
#include "host/effect_render.h"

#include <string.h>

#include "host/egl_context.h"
#include "render/frame.h"

GLuint createCameraTexture(const Image& image) {
    return createCameraTexture(image.width, image.height, image.rgba.data());
}

// At width 4, matrix[0] is 0.5, so x = 0 lands on -1 and x = 4 on 4 * 0.5 - 1 = 1.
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
    // Reads the bound framebuffer, so it must come before destroyRenderTarget, which binds
    // framebuffer 0.
    readRenderTarget(target, output->rgba.data());
    destroyRenderTarget(&target);
    return true;
}
