/*
 * Uploads an RGBA picture to a texture, draws it through an effect into an offscreen target and
 * copies the result back to memory. The texture, target and size made by open are reused for each
 * frame, so open must succeed before draw, and draw must run before readBack.
 */
#include "host/video/effect_draw.h"

#include "host/effect_render.h"
#include "render/frame.h"

// A zero id means the object was not made, so this also works after an open that failed halfway.
EffectDraw::~EffectDraw() {
    if (mTarget.framebuffer != 0) destroyRenderTarget(&mTarget);
    if (mCamera != 0) glDeleteTextures(1, &mCamera);
}

bool EffectDraw::open(int width, int height) {
    mWidth = width;
    mHeight = height;
    mCamera = createCameraTexture(width, height, nullptr);
    return mCamera != 0 && createRenderTarget(&mTarget, width, height) && glGetError() == GL_NO_ERROR;
}

void EffectDraw::draw(int effect, const AVFrame* picture) {
    // The pool keeps RGBA rows tight: 4-byte alignment is all GL needs.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, mCamera);
    // GLES2 has no setting for row length, so each row must be exactly mWidth * 4 bytes.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, mWidth, mHeight, GL_RGBA, GL_UNSIGNED_BYTE, picture->data[0]);
    glBindFramebuffer(GL_FRAMEBUFFER, mTarget.framebuffer);
    glViewport(0, 0, mWidth, mHeight);
    setCurrEffect(effect);
    setSize(float(mWidth), float(mHeight));
    float matrix[16];
    orthographicMatrix(float(mWidth), float(mHeight), matrix);
    // Row 0 of the target is the picture's top row, as it was uploaded.
    const float rect[4] = {0, 0, float(mWidth), float(mHeight)};
    const float texCoords[8] = {1, 0, 0, 0, 0, 1, 1, 1};
    renderFrame(matrix, int(mCamera), rect, texCoords, 0.0f);
}

void EffectDraw::readBack(AVFrame* out) {
    glBindFramebuffer(GL_FRAMEBUFFER, mTarget.framebuffer);
    readRenderTarget(mTarget, out->data[0]);
}
