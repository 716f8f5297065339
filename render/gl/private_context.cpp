/*
 * Records the thread's current EGL context and surfaces and switches between them.
 * restoreCurrentEgl puts back a snapshot taken by currentEgl; callInPrivateContext keeps its own
 * and runs a callback in a temporary context. Both call currentContextMayHaveChanged around a
 * switch, since a serial held for the frame would otherwise go on describing the context before
 * it.
 */
#include "render/gl/private_context.h"

#include <EGL/egl.h>

#include "render/gl/gl_context.h"

CurrentEgl currentEgl() {
    return CurrentEgl{eglGetCurrentDisplay(), eglGetCurrentSurface(EGL_DRAW), eglGetCurrentSurface(EGL_READ),
                      eglGetCurrentContext()};
}

void restoreCurrentEgl(const CurrentEgl& saved) {
    const CurrentEgl now = currentEgl();
    if (now.context == saved.context && now.draw == saved.draw && now.read == saved.read &&
        now.display == saved.display) {
        return;
    }
    currentContextMayHaveChanged();
    if (saved.display != EGL_NO_DISPLAY) {
        eglMakeCurrent(saved.display, saved.draw, saved.read, saved.context);
    } else if (now.display != EGL_NO_DISPLAY) {
        // Nothing was current when the snapshot was taken, so the present context is released
        // through its own display.
        eglMakeCurrent(now.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
}

bool callInPrivateContext(void (*function)(void*), void* argument) {
    const EGLDisplay display = eglGetCurrentDisplay();
    const EGLContext context = eglGetCurrentContext();
    if (display == EGL_NO_DISPLAY || context == EGL_NO_CONTEXT) {
        function(argument);
        return true;
    }
    const EGLSurface draw = eglGetCurrentSurface(EGL_DRAW);
    const EGLSurface read = eglGetCurrentSurface(EGL_READ);
    // eglCreateContext makes a context for the bound API, so GL ES is bound for it and the
    // caller's choice is put back at the end.
    const EGLenum api = eglQueryAPI();
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                       EGL_NONE};
    const EGLint surfaceAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    eglBindAPI(EGL_OPENGL_ES_API);
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext own = EGL_NO_CONTEXT;
    if (eglChooseConfig(display, configAttributes, &config, 1, &configs) && configs == 1) {
        surface = eglCreatePbufferSurface(display, config, surfaceAttributes);
        own = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    }
    const bool current = surface != EGL_NO_SURFACE && own != EGL_NO_CONTEXT &&
                         eglMakeCurrent(display, surface, surface, own) == EGL_TRUE;
    currentContextMayHaveChanged();
    if (current) function(argument);
    // This comes before the destroys, because EGL puts off destroying a context or surface that is
    // still current.
    eglMakeCurrent(display, draw, read, context);
    currentContextMayHaveChanged();
    if (own != EGL_NO_CONTEXT) eglDestroyContext(display, own);
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    eglBindAPI(api);
    return current;
}
