// An OpenGL ES context on Mesa with no window (EGL surfaceless platform), and
// offscreen RGBA8 render targets to draw into and read back.
#pragma once

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <stdint.h>

#include <string>

struct EglContext {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;  // 1 x 1 pbuffer; drawing goes to render targets
};

// Creates an ES 2 (or later, as Mesa chooses) context and makes it current on
// the calling thread. On failure returns false with a reason in *error.
// Several may be alive at once, each with names of its own.
bool createEglContext(EglContext* egl, std::string* error);
// Destroys the context; if it was current, none is current afterwards.
void destroyEglContext(EglContext* egl);
bool makeEglContextCurrent(const EglContext& egl);

// A texture as the camera app hands one in: RGBA texels, row 0 at t = 0,
// linear filtering, edges clamped.
GLuint createCameraTexture(int width, int height, const void* rgba);

struct RenderTarget {
    GLuint framebuffer = 0;
    GLuint texture = 0;
    int width = 0;
    int height = 0;
};

// Creates and binds an RGBA8 framebuffer of the given size and sets the
// viewport to cover it.
bool createRenderTarget(RenderTarget* target, int width, int height);
void destroyRenderTarget(RenderTarget* target);

// Reads the bound target back, row 0 first (GL's bottom row), 4 bytes a pixel.
void readRenderTarget(const RenderTarget& target, uint8_t* rgba);
