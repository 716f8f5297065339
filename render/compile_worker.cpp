#include "render/compile_worker.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES3/gl31.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "effects/internal/internal_effect.h"
#include "effects/plugin/plugin_effect.h"
#include "render/frame.h"
#include "render/gl/gl_context.h"
#include "render/gl/log.h"

namespace {

constexpr int TARGET_SIZE = 16;  // the worker's pbuffer or FBO, in pixels

// What the frame binds for a sampler of the library's shaders, by name: the
// unit its draw sets and the kind of texture it binds there.
enum TextureKind { CAMERA, TONE_TABLE, OLD_TIME_PHOTO_OVERLAY, PASTEL_OVERLAY, SAND_OVERLAY, COLOUR_TABLE };
struct SamplerUse {
    const char* name;
    int unit;
    TextureKind kind;
};
constexpr SamplerUse SAMPLER_USES[] = {
    {"texSampler", 0, CAMERA},       {"RTab", 1, TONE_TABLE},          {"GTab", 2, TONE_TABLE},
    {"BTab", 3, TONE_TABLE},         {"overlay1Texture", 4, OLD_TIME_PHOTO_OVERLAY},
    {"pastelTexture", 1, PASTEL_OVERLAY},  {"sandstoneTexture", 1, SAND_OVERLAY}, {"colorSampler", 1, COLOUR_TABLE},
};

struct TextureLike {
    GLenum format;
    int width, height;  // only the size class (power of two or not) matters
    GLint minFilter, magFilter, wrapS, wrapT;
};

struct SamplerUnit {
    std::string name;
    GLint unit;
    bool bound;        // a 2D texture on that unit (not the camera's unit 0)
    TextureLike like;  // what it is like
};

struct CompileJob {
    int32_t id;  // effect id, for the order
    std::string vertex, fragment;
    std::vector<SamplerUnit> units;  // a plug-in's samplers, as initFilter left them
    std::vector<std::pair<std::string, float>> floats;  // values the frame uploads; a driver may compile them in
    bool done;
};

// --- Module state. mLock guards the jobs, the camera, the thread and its flags.
std::mutex mLock;
std::condition_variable mWake;
// A plain thread: std::thread's state would be allocated here and freed there.
pthread_t mWorker;
bool mWorkerJoinable = false;
std::vector<CompileJob> mJobs;
TextureLike mCamera;
// The overlays' sizes, by kind, as addTexture hands them in (at any time):
// a screen-sized image until then.
std::atomic<int> mOverlaySize[3][2] = {{3, 3}, {3, 3}, {3, 3}};
bool mCameraKnown = false;
bool mStop = false;
bool mRunning = false;  // a worker thread takes jobs (or waits for the camera)
std::atomic<bool> mNeedsCamera{false};  // the next frame describes its camera texture
std::atomic<bool> mCovers{false};       // a worker runs for this context
std::atomic<int> mDoneCount{0};
std::atomic<bool> mIdle{true};  // no job left to draw
EGLDisplay mDisplay = EGL_NO_DISPLAY;
EGLConfig mConfig = nullptr;
EGLint mClientVersion = 2;
bool mUsePbuffer = false;
bool mExitHooked = false;
unsigned mStarts = 0;  // startCompileWorker calls, to tell whose worker runs

void stopWorkerStartedAt(unsigned start);

// A thread's objects are destroyed when it ends, and at exit() before any
// static object or atexit function: a handler registered at start would run
// after the statics a driver makes lazily later (LLVM's, while compiling),
// with the worker still inside them. So the thread that started the worker
// stops it, first, when it ends or exits; atexit covers an exit on another.
struct StopAtThreadEnd {
    unsigned start = 0;  // 0: this thread started no worker
    ~StopAtThreadEnd() {
        if (start != 0) stopWorkerStartedAt(start);
    }
};
thread_local StopAtThreadEnd mStopAtThreadEnd;

bool envIsTrue(const char* name) {
    const char* value = getenv(name);
    return value != nullptr && (strcasecmp(value, "true") == 0 || strcmp(value, "1") == 0 ||
                                strcasecmp(value, "yes") == 0 || strcasecmp(value, "y") == 0);
}

bool hasExtension(const char* extensions, const char* name) {
    const size_t length = strlen(name);
    for (const char* at = extensions; at != nullptr && (at = strstr(at, name)) != nullptr; at += length) {
        const bool starts = at == extensions || at[-1] == ' ';
        if (starts && (at[length] == ' ' || at[length] == '\0')) return true;
    }
    return false;
}

// The app's surface's config (or its context's, drawn surfaceless), and
// whether the worker's target can be a pbuffer of it or must be surfaceless.
bool chooseTarget(EGLDisplay display, EGLContext context) {
    EGLint id = 0;
    const EGLSurface draw = eglGetCurrentSurface(EGL_DRAW);
    if (draw == EGL_NO_SURFACE || !eglQuerySurface(display, draw, EGL_CONFIG_ID, &id)) {
        if (!eglQueryContext(display, context, EGL_CONFIG_ID, &id)) return false;
    }
    const EGLint attributes[] = {EGL_CONFIG_ID, id, EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(display, attributes, &mConfig, 1, &count) || count != 1) return false;
    EGLint surfaceType = 0;
    eglGetConfigAttrib(display, mConfig, EGL_SURFACE_TYPE, &surfaceType);
    mUsePbuffer = (surfaceType & EGL_PBUFFER_BIT) != 0;
    if (!mUsePbuffer && !hasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context")) {
        return false;
    }
    if (!eglQueryContext(display, context, EGL_CONTEXT_CLIENT_VERSION, &mClientVersion)) mClientVersion = 2;
    return true;
}

bool isPowerOfTwo(int n) {
    return n > 0 && (n & (n - 1)) == 0;
}

// A side's size class as the smallest side in it: 1, a power of two (2) or
// not (3). A driver may compile a program differently for each.
int sideClass(int n) {
    return isPowerOfTwo(n) ? (n == 1 ? 1 : 2) : 3;
}

TextureLike textureLike(TextureKind kind) {
    switch (kind) {
        case CAMERA: return mCamera;
        case TONE_TABLE: return {GL_ALPHA, 256, 1, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_REPEAT};
        case COLOUR_TABLE: return {GL_RGBA, 256, 1, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE};
        case OLD_TIME_PHOTO_OVERLAY:
        case PASTEL_OVERLAY:
        case SAND_OVERLAY: break;
    }
    const std::atomic<int>* size = mOverlaySize[kind - OLD_TIME_PHOTO_OVERLAY];
    return {GL_RGBA, size[0].load(), size[1].load(), GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE};
}

GLuint makeTexture(const TextureLike& like) {
    // Same size class, smallest size.
    const int width = sideClass(like.width);
    const int height = sideClass(like.height);
    static const unsigned char TEXELS[3 * 3 * 4] = {};
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(like.format), width, height, 0, like.format, GL_UNSIGNED_BYTE,
                 TEXELS);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, like.minFilter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, like.magFilter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, like.wrapS);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, like.wrapT);
    return texture;
}

GLuint compileShader(GLenum type, const std::string& text) {
    const GLuint shader = glCreateShader(type);
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

// One job in the worker's context: its own program, textures and quad.
void drawJob(const CompileJob& job) {
    const GLuint vertex = compileShader(GL_VERTEX_SHADER, job.vertex);
    const GLuint fragment = compileShader(GL_FRAGMENT_SHADER, job.fragment);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        LOGE_INTERNAL("compile worker : effect %d did not link in its context", job.id);
        glDeleteProgram(program);
        return;
    }
    glUseProgram(program);
    GLuint textures[8] = {};
    int textureCount = 0;
    GLint uniforms = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &uniforms);
    static const GLfloat IDENTITY[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (GLint u = 0; u < uniforms; ++u) {
        char name[64];
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, static_cast<GLuint>(u), sizeof name, nullptr, &size, &type, name);
        const GLint location = glGetUniformLocation(program, name);
        if (type == GL_FLOAT_MAT4) glUniformMatrix4fv(location, 1, GL_FALSE, IDENTITY);
        if (type != GL_SAMPLER_2D && type != GL_SAMPLER_CUBE) continue;
        for (const SamplerUse& use : SAMPLER_USES) {
            if (strcmp(use.name, name) != 0 || textureCount == 8) continue;
            glUniform1i(location, use.unit);
            glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + use.unit));
            textures[textureCount++] = makeTexture(textureLike(use.kind));
        }
        // A plug-in's sampler: its unit and texture as initFilter left them;
        // unit 0 is the camera's.
        for (const SamplerUnit& use : job.units) {
            if (use.name != name) continue;
            glUniform1i(location, use.unit);
            if (type != GL_SAMPLER_2D || (use.unit != 0 && !use.bound) || textureCount == 8) continue;
            glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + use.unit));
            textures[textureCount++] = makeTexture(use.unit == 0 ? mCamera : use.like);
        }
    }
    for (const auto& value : job.floats) glUniform1f(glGetUniformLocation(program, value.first.c_str()), value.second);
    // Two sampler types on one unit: the draw would fail, here as in the app.
    glValidateProgram(program);
    GLint valid = GL_FALSE;
    glGetProgramiv(program, GL_VALIDATE_STATUS, &valid);
    if (valid != GL_TRUE) {
        LOGI_INTERNAL("compile worker : effect %d would not draw, its first frame compiles it", job.id);
        glUseProgram(0);
        glDeleteTextures(textureCount, textures);
        glDeleteProgram(program);
        return;
    }
    glActiveTexture(GL_TEXTURE0);
    static const GLfloat QUAD[] = {1, -1, 0, -1, -1, 0, -1, 1, 0, 1, 1, 0};
    static const GLfloat TEXCOORDS[] = {1, 0, 0, 0, 0, 1, 1, 1};
    static const GLushort INDICES[] = {0, 1, 2, 0, 2, 3};
    const GLint position = glGetAttribLocation(program, "a_position");
    const GLint texcoord = glGetAttribLocation(program, "a_texcoord");
    if (position >= 0) {
        glVertexAttribPointer(static_cast<GLuint>(position), 3, GL_FLOAT, GL_FALSE, 0, QUAD);
        glEnableVertexAttribArray(static_cast<GLuint>(position));
    }
    if (texcoord >= 0) {
        glVertexAttribPointer(static_cast<GLuint>(texcoord), 2, GL_FLOAT, GL_FALSE, 0, TEXCOORDS);
        glEnableVertexAttribArray(static_cast<GLuint>(texcoord));
    }
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, INDICES);
    glFinish();
    if (position >= 0) glDisableVertexAttribArray(static_cast<GLuint>(position));
    if (texcoord >= 0) glDisableVertexAttribArray(static_cast<GLuint>(texcoord));
    glUseProgram(0);
    glDeleteTextures(textureCount, textures);
    glDeleteProgram(program);
}

// The pending job nearest the current effect in id order, or -1.
int nextJob() {
    const int32_t current = mCurrEffect.load();
    int best = -1;
    int64_t bestDistance = 0;
    for (size_t i = 0; i < mJobs.size(); ++i) {
        if (mJobs[i].done) continue;
        const int64_t distance = llabs(static_cast<int64_t>(mJobs[i].id) - current);
        if (best < 0 || distance < bestDistance) {
            best = static_cast<int>(i);
            bestDistance = distance;
        }
    }
    return best;
}

bool makeOwnContext(EGLContext* context, EGLSurface* surface, GLuint* framebuffer, GLuint* colour) {
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, mClientVersion, EGL_NONE};
    *context = eglCreateContext(mDisplay, mConfig, EGL_NO_CONTEXT, contextAttributes);
    if (*context == EGL_NO_CONTEXT) return false;
    if (mUsePbuffer) {
        const EGLint surfaceAttributes[] = {EGL_WIDTH, TARGET_SIZE, EGL_HEIGHT, TARGET_SIZE, EGL_NONE};
        *surface = eglCreatePbufferSurface(mDisplay, mConfig, surfaceAttributes);
        if (*surface == EGL_NO_SURFACE) return false;
    }
    if (eglMakeCurrent(mDisplay, *surface, *surface, *context) != EGL_TRUE) return false;
    if (!mUsePbuffer) {
        glGenFramebuffers(1, framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, *framebuffer);
        glGenTextures(1, colour);
        glBindTexture(GL_TEXTURE_2D, *colour);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, TARGET_SIZE, TARGET_SIZE, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *colour, 0);
    }
    glViewport(0, 0, TARGET_SIZE, TARGET_SIZE);
    return true;
}

// Runs while there are jobs: its context lives only as long as it has work,
// so an app that ends its display later finds nothing of the library's on it.
void* workerMain(void*) {
    pthread_setname_np(pthread_self(), "tav-compile");
    std::unique_lock<std::mutex> lock(mLock);
    mWake.wait(lock, [] { return mStop || mCameraKnown; });
    if (mStop) {
        mRunning = false;
        return nullptr;
    }
    lock.unlock();
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
    GLuint framebuffer = 0, colour = 0;
    const bool current = makeOwnContext(&context, &surface, &framebuffer, &colour);
    lock.lock();
    if (!current) {
        LOGE_INTERNAL("compile worker : no GL context of its own, frames warm programs themselves");
        mCovers.store(false);
    }
    while (current && !mStop) {
        const int index = nextJob();
        if (index < 0) break;
        const CompileJob job = mJobs[size_t(index)];
        mJobs[size_t(index)].done = true;
        lock.unlock();
        drawJob(job);
        mDoneCount.fetch_add(1);
        lock.lock();
    }
    mRunning = false;
    lock.unlock();
    if (current) {
        if (framebuffer != 0) glDeleteFramebuffers(1, &framebuffer);
        if (colour != 0) glDeleteTextures(1, &colour);
        eglMakeCurrent(mDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (surface != EGL_NO_SURFACE) eglDestroySurface(mDisplay, surface);
    if (context != EGL_NO_CONTEXT) eglDestroyContext(mDisplay, context);
    eglReleaseThread();
    lock.lock();
    mIdle.store(!mRunning);
    return nullptr;
}

// With mLock held: a thread for the jobs unless one runs. One that ran out
// of jobs is joined first (it is only tearing its context down).
void runWorker(std::unique_lock<std::mutex>& lock) {
    if (mRunning) return;
    if (mWorkerJoinable) {
        mWorkerJoinable = false;
        lock.unlock();
        pthread_join(mWorker, nullptr);
        lock.lock();
        if (mRunning) return;  // another set-up call started one meanwhile
    }
    mRunning = pthread_create(&mWorker, nullptr, workerMain, nullptr) == 0;
    mWorkerJoinable = mRunning;
    mIdle.store(!mRunning);
    if (!mRunning) {
        LOGE_INTERNAL("compile worker : no thread, frames warm programs themselves");
        mCovers.store(false);
    }
}

bool shaderText(GLuint program, GLenum type, std::string* text) {
    GLuint shaders[2] = {};
    GLsizei count = 0;
    glGetAttachedShaders(program, 2, &count, shaders);
    for (GLsizei i = 0; i < count; ++i) {
        GLint shaderType = 0, length = 0;
        glGetShaderiv(shaders[i], GL_SHADER_TYPE, &shaderType);
        if (static_cast<GLenum>(shaderType) != type) continue;
        glGetShaderiv(shaders[i], GL_SHADER_SOURCE_LENGTH, &length);
        if (length <= 1) return false;
        text->resize(size_t(length));
        glGetShaderSource(shaders[i], length, nullptr, &(*text)[0]);
        text->resize(strlen(text->c_str()));
        return true;
    }
    return false;
}

// Size and format queries need ES 3.1; before it, RGBA and not a power of two.
void describeBoundTexture(TextureLike* like) {
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &like->minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &like->magFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &like->wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &like->wrapT);
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0, minor = 0;
    if (version == nullptr || sscanf(version, "OpenGL ES %d.%d", &major, &minor) != 2 || major * 10 + minor < 31) {
        return;
    }
    GLint format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &like->width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &like->height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    if (format == GL_ALPHA || format == GL_LUMINANCE || format == GL_LUMINANCE_ALPHA || format == GL_RGB) {
        like->format = static_cast<GLenum>(format);
    }
}

// The units a plug-in's sampler uniforms name and the textures bound there,
// in its world on the GL thread: the worker never reads the program the
// frames use.
struct PluginSamplers {
    GLuint program;
    std::vector<SamplerUnit>* units;
};

void readPluginSamplers(void* context) {
    const PluginSamplers& plugin = *static_cast<PluginSamplers*>(context);
    const GLuint program = plugin.program;
    GLint uniforms = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &uniforms);
    for (GLint u = 0; u < uniforms; ++u) {
        char name[64];
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, static_cast<GLuint>(u), sizeof name, nullptr, &size, &type, name);
        if (type != GL_SAMPLER_2D && type != GL_SAMPLER_CUBE) continue;
        SamplerUnit use{name, 0, false, {GL_RGBA, 3, 3, GL_LINEAR, GL_LINEAR, GL_REPEAT, GL_REPEAT}};
        glGetUniformiv(program, glGetUniformLocation(program, name), &use.unit);
        if (type == GL_SAMPLER_2D && use.unit > 0 && use.unit < 32) {
            GLint bound = 0;
            glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + use.unit));
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
            use.bound = bound != 0;
            if (use.bound) describeBoundTexture(&use.like);
        }
        plugin.units->push_back(use);
    }
}

}  // namespace

bool mCompileWorkerEnabled = true;

void describeOverlay(int type, int width, int height) {
    const int kind = type == TEXTURE_OLD_TIME_PHOTO ? 0 : type == TEXTURE_PASTEL_SKETCH ? 1 : type == TEXTURE_SAND_STONE ? 2 : -1;
    if (kind < 0) return;
    const int oldWidth = mOverlaySize[kind][0].exchange(width);
    const int oldHeight = mOverlaySize[kind][1].exchange(height);
    if (sideClass(oldWidth) == sideClass(width) && sideClass(oldHeight) == sideClass(height)) return;
    // The driver compiled the programs drawn with it for the old size class.
    std::unique_lock<std::mutex> lock(mLock);
    bool again = false;
    for (const SamplerUse& use : SAMPLER_USES) {
        if (use.kind != OLD_TIME_PHOTO_OVERLAY + kind) continue;
        for (CompileJob& job : mJobs) {
            if (!job.done || job.fragment.find(use.name) == std::string::npos) continue;
            job.done = false;
            again = true;
        }
    }
    if (!again || !mCovers.load()) return;
    runWorker(lock);
    mWake.notify_one();
}

void queueCompileJob(int32_t id, GLuint program, int32_t pluginSlot, const UniformValue* floats, int floatCount) {
    // Without a context (or with a name that is no program here) nothing
    // was built: there is nothing to ask, and no error to leave the app.
    if (!mCovers.load() || program == 0 || !contextIsCurrent() || !glIsProgram(program)) return;
    CompileJob job{id, {}, {}, {}, {}, false};
    for (int i = 0; i < floatCount; ++i) job.floats.emplace_back(floats[i].name, floats[i].value);
    if (!shaderText(program, GL_VERTEX_SHADER, &job.vertex) || !shaderText(program, GL_FRAGMENT_SHADER, &job.fragment)) {
        LOGE_INTERNAL("compile worker : effect %d has no shader texts, its first frame compiles it", id);
        return;
    }
    if (pluginSlot >= 0) {
        PluginSamplers plugin{program, &job.units};
        inExternalEffectWorld(pluginSlot, readPluginSamplers, &plugin);
    }
    std::unique_lock<std::mutex> lock(mLock);
    for (const CompileJob& queued : mJobs) {
        if (queued.vertex == job.vertex && queued.fragment == job.fragment && queued.floats == job.floats) return;
    }
    mJobs.push_back(std::move(job));
    runWorker(lock);
    mWake.notify_one();
}

void startCompileWorker() {
    stopCompileWorker();
    if (!mCompileWorkerEnabled) return;
    if (envIsTrue("MESA_SHADER_CACHE_DISABLE") || envIsTrue("MESA_GLSL_CACHE_DISABLE")) {
        LOGI_INTERNAL("compile worker : the shader cache is off, frames warm programs themselves");
        return;
    }
    mDisplay = eglGetCurrentDisplay();
    const EGLContext context = eglGetCurrentContext();
    if (mDisplay == EGL_NO_DISPLAY || context == EGL_NO_CONTEXT) return;  // init built nothing
    if (!chooseTarget(mDisplay, context)) {
        LOGE_INTERNAL("compile worker : no pbuffer or surfaceless target like the app's surface, frames warm "
                      "programs themselves");
        return;
    }
    if (!mExitHooked) {
        mExitHooked = atexit(stopCompileWorker) == 0;
    }
    {
        std::lock_guard<std::mutex> lock(mLock);
        mStopAtThreadEnd.start = ++mStarts;
    }
    mCovers.store(true);
    mNeedsCamera.store(true);
    for (int id = 0; id < INTERNAL_EFFECT_SLOTS; ++id) queueCompileJob(id, mInternalShaderInfo[id].program);
}

void stopCompileWorker() {
    stopWorkerStartedAt(0);
}

namespace {

// start 0 stops any worker; another, only the one that call started.
void stopWorkerStartedAt(unsigned start) {
    std::unique_lock<std::mutex> lock(mLock);
    if (start != 0 && start != mStarts) return;
    mStop = true;
    mWake.notify_one();
    const bool joinable = mWorkerJoinable;
    mWorkerJoinable = false;
    lock.unlock();
    if (joinable) pthread_join(mWorker, nullptr);
    lock.lock();
    std::vector<CompileJob>().swap(mJobs);
    mStop = false;
    mRunning = false;
    mCameraKnown = false;
    mNeedsCamera.store(false);
    mCovers.store(false);
    mIdle.store(true);
}

}  // namespace

void describeCameraTexture(int texture) {
    if (!mNeedsCamera.load(std::memory_order_relaxed)) return;
    mNeedsCamera.store(false);
    TextureLike like{GL_RGBA, 3, 3, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE};
    GLint active = 0, bound = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    if (active != GL_TEXTURE0) glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &like.minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &like.magFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &like.wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &like.wrapT);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    if (active != GL_TEXTURE0) glActiveTexture(static_cast<GLenum>(active));
    {
        std::lock_guard<std::mutex> lock(mLock);
        mCamera = like;  // ES 2 cannot ask a texture's size: a camera frame is not a power of two
        mCameraKnown = true;
    }
    mWake.notify_one();
}

bool compileWorkerCovers() {
    return mCovers.load(std::memory_order_relaxed);
}

int compileWorkerDoneCount() {
    return mDoneCount.load();
}

bool compileWorkerIsIdle() {
    return mIdle.load();
}
