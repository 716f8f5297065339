/*
 * Tells whether a family's GL names are alive in the current context by reading back the text of a
 * marker shader. adoptCurrentContext makes the marker and has to run before the family builds;
 * holdsStaleNames and mayDrawWithNames test it, and releaseOwner or reportDroppedNames empties the
 * owner. A zero sentinel means no names are held, so it never counts as stale.
 */
#include "render/gl_context.h"

#include <EGL/egl.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include <android/log.h>

static std::atomic<unsigned> mNextSerial{1};  // contexts may be current on several threads

// The sentinel's text: a comment no app shader and no other sentinel holds.
static int sentinelText(unsigned serial, char (&text)[64]) {
    // The fixed text is 34 characters, so a ten-digit serial makes 44, which fits in 64 bytes with
    // the terminator.
    return snprintf(text, sizeof text, "// libtavcameraeffect names, set %u\n", serial);
}

static bool sentinelIsAlive(const GlContextOwner& owner) {
    if (eglGetCurrentContext() == EGL_NO_CONTEXT || glIsShader(owner.sentinel) == GL_FALSE) {
        return false;
    }
    char expected[64];
    const int length = sentinelText(owner.serial, expected);
    char source[64];
    GLsizei got = 0;
    glGetShaderSource(owner.sentinel, sizeof source, &got, source);
    // Both lengths leave out the terminator. If GL wrote nothing, got stays 0 and the comparison
    // fails before memcmp.
    return got == length && memcmp(source, expected, static_cast<size_t>(length)) == 0;
}

bool holdsStaleNames(const GlContextOwner& owner) {
    return owner.sentinel != 0 && !sentinelIsAlive(owner);
}

void adoptCurrentContext(GlContextOwner* owner) {
    if (owner->sentinel != 0 && sentinelIsAlive(*owner)) {
        return;
    }
    *owner = GlContextOwner{};
    GLuint shader = glCreateShader(GL_VERTEX_SHADER);
    if (shader == 0) {
        return;  // nothing can be built here either; the family holds no names to lose
    }
    owner->serial = mNextSerial.fetch_add(1);
    char text[64];
    sentinelText(owner->serial, text);
    const char* source = text;
    // The shader is never compiled; GL stores its source, and that is what gets read back.
    glShaderSource(shader, 1, &source, nullptr);
    owner->sentinel = shader;
}

void releaseOwner(GlContextOwner* owner) {
    // A sentinel not alive here is only forgotten, since its number may now name a shader of the
    // app's.
    if (owner->sentinel != 0 && sentinelIsAlive(*owner)) {
        glDeleteShader(owner->sentinel);
    }
    *owner = GlContextOwner{};
}

void reportDroppedNames(GlContextOwner* owner, const char* tag, const char* family) {
    __android_log_print(ANDROID_LOG_ERROR, tag,
                        "%s: our names are not alive in GL context %p, they are dropped", family,
                        eglGetCurrentContext());
    *owner = GlContextOwner{};
}

bool mayDrawWithNames(GlContextOwner* owner, const char* tag, const char* family) {
    if (!holdsStaleNames(*owner)) {
        owner->lossReported = false;  // a later loss is reported again
        return true;
    }
    if (!owner->lossReported) {
        __android_log_print(ANDROID_LOG_ERROR, tag,
                            "%s: not drawn, built in another GL context than %p; call init again", family,
                            eglGetCurrentContext());
        owner->lossReported = true;
    }
    return false;
}

bool contextIsCurrent() {
    return eglGetCurrentContext() != EGL_NO_CONTEXT;
}

bool currentContextIsEs3() {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // The prefix is 10 characters long, so version[10] is the major digit: "OpenGL ES 2.0" gives
    // false, "OpenGL ES 3.2" true.
    return version != nullptr && strncmp(version, "OpenGL ES ", 10) == 0 && version[10] >= '3';
}
