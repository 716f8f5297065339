/*
 * Sets up OpenGL ES 2 without a window and supplies the textures and framebuffers to draw with.
 * createEglContext comes first, since the GL helpers act on whichever context is current; it
 * starts with a tiny pbuffer, which useWindowSurface can replace with one of a real size.
 * Offscreen work goes through createRenderTarget, readRenderTarget and destroyRenderTarget in that
 * order, with the target's framebuffer left bound in between.
 */
#include "host/egl_context.h"

#include <EGL/eglext.h>
#include <string.h>

// Contexts of ours alive on the display: it is terminated with the last, so
// that several contexts can live at once (a camera app losing and remaking
// its context has two for a moment).
static int gContextsAlive = 0;

// On success the new context is current on the calling thread. On failure *error says why and *egl
// is not touched. With share, the two contexts see each other's textures, buffers, shaders and
// programs, but not framebuffer objects.
bool createEglContext(EglContext* egl, std::string* error, const EglContext* share) {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr) {
        *error = "EGL has no eglGetPlatformDisplayEXT";
        return false;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) {
        *error = "cannot initialise the EGL surfaceless display (is Mesa installed?)";
        return false;
    }
    const EGLint configAttributes[] = {
        EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
        EGL_NONE,
    };
    EGLConfig config = nullptr;
    EGLint configCount = 0;
    if (!eglChooseConfig(display, configAttributes, &config, 1, &configCount) || configCount == 0) {
        // The display is the same one for each context made here, so terminating it while another
        // is alive would take that one down too.
        if (gContextsAlive == 0) eglTerminate(display);
        *error = "no EGL config with ES 2 and 8-bit RGBA";
        return false;
    }
    // Must precede eglCreateContext, which makes a context for the API bound at that moment.
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context =
        eglCreateContext(display, config, share != nullptr ? share->context : EGL_NO_CONTEXT, contextAttributes);
    const EGLint surfaceAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    EGLSurface surface =
        context == EGL_NO_CONTEXT ? EGL_NO_SURFACE : eglCreatePbufferSurface(display, config, surfaceAttributes);
    // A failed surface or context arrives here as EGL_NO_SURFACE, so one clean-up serves all three
    // failures and frees just what was made.
    if (surface == EGL_NO_SURFACE || !eglMakeCurrent(display, surface, surface, context)) {
        if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
        if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
        if (gContextsAlive == 0) eglTerminate(display);
        *error = "cannot create or make current an OpenGL ES context";
        return false;
    }
    egl->display = display;
    egl->context = context;
    egl->surface = surface;
    egl->config = config;
    ++gContextsAlive;
    return true;
}

void destroyEglContext(EglContext* egl) {
    if (egl->display == EGL_NO_DISPLAY) {
        return;
    }
    // EGL puts off destroying a context that is still current, so it is released first. If another
    // context is current on this thread, that one stays so.
    if (eglGetCurrentContext() == egl->context) {
        eglMakeCurrent(egl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroySurface(egl->display, egl->surface);
    eglDestroyContext(egl->display, egl->context);
    if (--gContextsAlive == 0) eglTerminate(egl->display);
    *egl = EglContext();
}

bool makeEglContextCurrent(const EglContext& egl) {
    return eglMakeCurrent(egl.display, egl.surface, egl.surface, egl.context) == EGL_TRUE;
}

// Swaps the context's pbuffer for one of the given size, standing in for a window. The new surface
// is made current before the old one is destroyed, so on failure the old one remains in egl and
// usable.
bool useWindowSurface(EglContext* egl, int width, int height) {
    const EGLint surfaceAttributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(egl->display, egl->config, surfaceAttributes);
    if (surface == EGL_NO_SURFACE || !eglMakeCurrent(egl->display, surface, surface, egl->context)) {
        if (surface != EGL_NO_SURFACE) eglDestroySurface(egl->display, surface);
        return false;
    }
    eglDestroySurface(egl->display, egl->surface);
    egl->surface = surface;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // GL sizes the viewport by itself only when a context is first made current, so a new surface
    // size has to be set here.
    glViewport(0, 0, width, height);
    return true;
}

GLuint createCameraTexture(int width, int height, const void* rgba) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Only level 0 is uploaded. The default minifying filter wants mipmaps, and without them the
    // texture would be incomplete and sample as black; ES 2 also needs the edge clamping below for
    // sizes that are not powers of two.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows are tightly packed. Had the alignment been left at 8, a 3-pixel row of 12 bytes would
    // be read as 16.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return texture;
}

// On success the framebuffer stays bound, cleared to transparent black, with the viewport covering
// it. On failure everything made is deleted, *target is reset and framebuffer 0 is bound.
bool createRenderTarget(RenderTarget* target, int width, int height) {
    glGenTextures(1, &target->texture);
    glBindTexture(GL_TEXTURE_2D, target->texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &target->framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target->texture, 0);
    target->width = width;
    target->height = height;
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        destroyRenderTarget(target);
        return false;
    }
    glViewport(0, 0, width, height);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return true;
}

// Names that are 0 are skipped. Framebuffer 0 is bound afterwards, whichever one was bound before.
void destroyRenderTarget(RenderTarget* target) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (target->framebuffer != 0) glDeleteFramebuffers(1, &target->framebuffer);
    if (target->texture != 0) glDeleteTextures(1, &target->texture);
    *target = RenderTarget();
}

// Takes only the size from target and reads whatever framebuffer is bound, so target's must be.
// rgba needs width * height * 4 bytes, 16 for a 4 x 1 target, and receives the bottom row first.
void readRenderTarget(const RenderTarget& target, uint8_t* rgba) {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, target.width, target.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
}

bool hasGlExtension(const char* name) {
    const char* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    const size_t length = strlen(name);
    for (const char* at = list; at != nullptr && (at = strstr(at, name)) != nullptr; at += length) {
        // Only a whole word counts: a search for GL_OES_depth_texture must not stop at
        // GL_OES_depth_texture_cube_map. A null list, as without a current context, skips the loop
        // and gives false.
        if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0')) return true;
    }
    return false;
}
