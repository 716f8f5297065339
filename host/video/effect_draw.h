// Effect drawing: the upright RGBA picture as the camera texture, drawn
// through the library's frame path into an RGBA8 target (as on a phone),
// and read back. The only GL work of the run; the calling thread's.
#pragma once

#include <GLES2/gl2.h>

#include "host/egl_context.h"
#include "host/video/stage.h"

class EffectDraw {
public:
    ~EffectDraw();
    bool open(int width, int height);  // GL objects for frames of that size
    // The picture (RGBA, the open size) through the effect, then read back
    // into out (the same; it may be the picture).
    void draw(int effect, const AVFrame* picture);
    void readBack(AVFrame* out);

private:
    GLuint mCamera = 0;
    RenderTarget mTarget;
    int mWidth = 0, mHeight = 0;
};
