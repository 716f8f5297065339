#include "render/gl/gl_context.h"

#include <EGL/egl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "render/gl/log.h"

static std::atomic<unsigned> mNextSerial{1};  // contexts may be current on several threads

// The families that made a sentinel, for the check after a plug-in call.
static const int MAX_OWNERS = 4;
static std::atomic<GlContextOwner*> mOwners[MAX_OWNERS];

// The sentinel's text: a comment no app shader holds, naming this process
// and this copy of the library (the address of its own counter) so that no
// other copy's sentinel has it either.
static int sentinelText(unsigned serial, char (&text)[128]) {
    return snprintf(text, sizeof text, "// libtavcameraeffect names, process %ld, copy %p, set %u\n",
                    static_cast<long>(getpid()), static_cast<const void*>(&mNextSerial), serial);
}

static bool sentinelIsAlive(const GlContextOwner& owner) {
    if (!contextIsCurrent() || glIsShader(owner.sentinel) == GL_FALSE) {
        return false;
    }
    char expected[128];
    const int length = sentinelText(owner.serial, expected);
    char source[128];
    GLsizei got = 0;
    glGetShaderSource(owner.sentinel, sizeof source, &got, source);
    return got == length && memcmp(source, expected, static_cast<size_t>(length)) == 0;
}

static void registerOwner(GlContextOwner* owner) {
    for (std::atomic<GlContextOwner*>& entry : mOwners) {
        GlContextOwner* empty = nullptr;
        if (entry.load() == owner || entry.compare_exchange_strong(empty, owner)) return;
    }
}

bool holdsStaleNames(const GlContextOwner& owner) {
    return owner.sentinel != 0 && !sentinelIsAlive(owner);
}

bool adoptCurrentContext(GlContextOwner* owner, const char* tag, const char* family) {
    const bool alive = owner->sentinel != 0 && sentinelIsAlive(*owner);
    if (alive && !owner->deletionSeen) {
        return true;
    }
    // A flagged sentinel lives on in its holder until the new one is made.
    const GlContextOwner old = *owner;
    *owner = GlContextOwner{};
    const unsigned serial = mNextSerial.fetch_add(1);
    const GLuint shader = glCreateShader(GL_VERTEX_SHADER);
    if (shader != 0) {
        char text[128];
        sentinelText(serial, text);
        const char* source = text;
        glShaderSource(shader, 1, &source, nullptr);
    }
    const GLuint holder = shader != 0 ? glCreateProgram() : 0;
    if (holder == 0) {
        if (shader != 0) glDeleteShader(shader);
        if (alive) {
            *owner = old;  // its names are still here and still told apart
            return true;
        }
        LOG_PRINT(ANDROID_LOG_ERROR, tag,
                  "%s: no sentinel shader could be made in GL context %p; nothing is built", family,
                  eglGetCurrentContext());
        return false;
    }
    glAttachShader(holder, shader);
    owner->serial = serial;
    owner->sentinel = shader;
    owner->holder = holder;
    if (alive) glDeleteProgram(old.holder);  // and with it the flagged sentinel
    registerOwner(owner);
    return true;
}

void releaseOwner(GlContextOwner* owner) {
    if (owner->sentinel != 0 && sentinelIsAlive(*owner)) {
        if (!owner->deletionSeen) glDeleteShader(owner->sentinel);  // a flagged one goes with its holder
        glDeleteProgram(owner->holder);
    }
    *owner = GlContextOwner{};
}

void reportDroppedNames(GlContextOwner* owner, const char* tag, const char* family) {
    LOG_PRINT(ANDROID_LOG_ERROR, tag,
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
        LOG_PRINT(ANDROID_LOG_ERROR, tag,
                  "%s: not drawn, built in another GL context than %p; call init again", family,
                  eglGetCurrentContext());
        owner->lossReported = true;
    }
    return false;
}

bool sentinelsAreIntact() {
    if (!contextIsCurrent()) {
        return true;
    }
    bool intact = true;
    for (std::atomic<GlContextOwner*>& entry : mOwners) {
        GlContextOwner* owner = entry.load();
        if (owner == nullptr || owner->sentinel == 0 || owner->deletionSeen || !glIsShader(owner->sentinel)) {
            continue;
        }
        GLint flagged = GL_FALSE;
        glGetShaderiv(owner->sentinel, GL_DELETE_STATUS, &flagged);
        // Only then the text: an app's shader under that name is not ours.
        if (flagged == GL_TRUE && sentinelIsAlive(*owner)) {
            owner->deletionSeen = true;
            intact = false;
        }
    }
    return intact;
}

// What keys a context's constants. A new context may get a dead one's
// handle, but one driver gives contexts of one config and client version
// the same version, limits and extensions. Asked of EGL, which keeps GL's
// own thread (where a driver runs one) out of it.
struct ContextKey {
    EGLDisplay display;
    EGLContext context;
    EGLint config;
    EGLint client;
};

static thread_local ContextKey mContextKey;
static thread_local unsigned mContextSerial;
static std::atomic<unsigned> mNextContextSerial{1};
static thread_local int mSerialHolds;     // frames holding it on this thread
static thread_local bool mSerialKnown;    // asked of EGL since the hold began or the context changed
static thread_local unsigned mHeldSerial;  // 0: no context current

static unsigned askContextSerial() {
    ContextKey key{eglGetCurrentDisplay(), eglGetCurrentContext(), 0, 0};
    if (key.context == EGL_NO_CONTEXT) return 0;
    eglQueryContext(key.display, key.context, EGL_CONFIG_ID, &key.config);
    eglQueryContext(key.display, key.context, EGL_CONTEXT_CLIENT_VERSION, &key.client);
    if (mContextSerial == 0 || key.display != mContextKey.display || key.context != mContextKey.context ||
        key.config != mContextKey.config || key.client != mContextKey.client) {
        mContextKey = key;
        mContextSerial = mNextContextSerial++;
    }
    return mContextSerial;
}

unsigned currentContextSerial() {
    if (mSerialHolds == 0) return askContextSerial();
    if (!mSerialKnown) {
        mHeldSerial = askContextSerial();
        mSerialKnown = true;
    }
    return mHeldSerial;
}

bool contextIsCurrent() {
    if (mSerialHolds > 0 && mSerialKnown) return mHeldSerial != 0;
    return eglGetCurrentContext() != EGL_NO_CONTEXT;
}

ContextSerialHold::ContextSerialHold() {
    if (mSerialHolds++ == 0) mSerialKnown = false;
}

ContextSerialHold::~ContextSerialHold() {
    if (--mSerialHolds == 0) mSerialKnown = false;
}

void currentContextMayHaveChanged() {
    mSerialKnown = false;
}

bool currentContextIsEs3() {
    static thread_local unsigned serial;
    static thread_local bool es3;
    const unsigned now = currentContextSerial();
    if (now == 0 || now != serial) {
        const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        es3 = version != nullptr && strncmp(version, "OpenGL ES ", 10) == 0 && version[10] >= '3';
        serial = now;
    }
    return es3;
}
