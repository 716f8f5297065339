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
    EGLSurface surface = EGL_NO_SURFACE;  // a pbuffer: 1 x 1, or the window surface below
    EGLConfig config = nullptr;
};

// Creates an ES 2 (or later, as Mesa chooses) context and makes it current on
// the calling thread. On failure returns false with a reason in *error.
// Several may be alive at once, each with names of its own.
// With share, the new context shares share's objects (its share group), as a
// camera app's encoder context shares the preview's; it is made current on
// the calling thread, which may be another thread than share's.
bool createEglContext(EglContext* egl, std::string* error, const EglContext* share = nullptr);
// Destroys the context; if it was current, none is current afterwards.
void destroyEglContext(EglContext* egl);
bool makeEglContextCurrent(const EglContext& egl);

// Draws from now on into the default framebuffer of a width x height pbuffer,
// as a camera preview draws into the window surface of its GL view: the
// context's surface is replaced, framebuffer 0 is bound and the viewport
// covers it. Read it back with readRenderTarget of a RenderTarget whose
// framebuffer is 0.
bool useWindowSurface(EglContext* egl, int width, int height);

// True when the current context lists the GL extension, as a whole name.
bool hasGlExtension(const char* name);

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
