#include "render/gl_context.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <string.h>

#include <android/log.h>

static void* mVersionContext = nullptr;  // the context whose version mIsEs3 tells
static bool mIsEs3 = false;

void* currentGlContext() {
    return eglGetCurrentContext();
}

bool holdsStaleNames(const GlContextOwner& owner) {
    return owner.context != nullptr && owner.context != currentGlContext();
}

void adoptCurrentContext(GlContextOwner* owner) {
    owner->context = currentGlContext();
    owner->lossReported = false;
}

void reportDroppedNames(GlContextOwner* owner, const char* tag, const char* family) {
    __android_log_print(ANDROID_LOG_ERROR, tag, "%s: GL context %p is no longer current, its names are dropped",
                        family, owner->context);
    *owner = GlContextOwner{};
}

bool mayDrawWithNames(GlContextOwner* owner, const char* tag, const char* family) {
    if (!holdsStaleNames(*owner)) {
        return true;
    }
    if (!owner->lossReported) {
        __android_log_print(ANDROID_LOG_ERROR, tag,
                            "%s: not drawn, built in GL context %p but %p is current; call init again", family,
                            owner->context, currentGlContext());
        owner->lossReported = true;
    }
    return false;
}

bool currentContextIsEs3() {
    void* context = currentGlContext();
    if (context != mVersionContext) {
        const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        mIsEs3 = version != nullptr && strncmp(version, "OpenGL ES ", 10) == 0 && version[10] >= '3';
        mVersionContext = context;
    }
    return mIsEs3;
}
