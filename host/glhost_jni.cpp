// Native side of com.tav.host.GlHost: the EGL context, targets and log
// capture for Java programs on a Linux host. It does not link the effect
// library; it shares the process with it.
#include <android/log.h>
#include <dlfcn.h>
#include <jni.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "host/egl_context.h"
#include "host/gl_state.h"

namespace {

// Shared by all threads; display stays EGL_NO_DISPLAY until a context has been created, which the
// functions below use as the test for that.
EglContext gEgl;
thread_local EglContext gSharedEgl;  // a context sharing gEgl's objects, on the thread that made it
thread_local RenderTarget gTarget;   // framebuffers are not shared: one per thread's context
std::mutex gLogMutex;
std::vector<std::string> gLog;

// Runs on whichever thread logs, hence the mutex. Priority 4, tag "Cam" and message "ok" become "4
// Cam: ok". Nothing in here may log, or the call would come back with the mutex held.
void captureLine(const struct __android_logger_data* data, const char* message) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLog.push_back(std::to_string(data->priority) + " " + (data->tag != nullptr ? data->tag : "") + ": " + message);
}

}  // namespace

#define GLHOST(name) JNIEXPORT JNICALL Java_com_tav_host_GlHost_##name

extern "C" {

// The first call creates the context; later ones make the same one current again on the calling
// thread. EGL refuses while it is current on another thread.
jboolean GLHOST(makeContextCurrent)(JNIEnv*, jclass) {
    if (gEgl.display != EGL_NO_DISPLAY) {
        return eglMakeCurrent(gEgl.display, gEgl.surface, gEgl.surface, gEgl.context) ? JNI_TRUE : JNI_FALSE;
    }
    std::string error;
    return createEglContext(&gEgl, &error) ? JNI_TRUE : JNI_FALSE;
}

void GLHOST(releaseContext)(JNIEnv*, jclass) {
    // The target goes first, while the context that owns its framebuffer still exists. gTarget is
    // the calling thread's own, so targets of other threads are not touched.
    destroyRenderTarget(&gTarget);
    destroyEglContext(&gEgl);
}

jboolean GLHOST(makeSharedContextCurrent)(JNIEnv*, jclass) {
    if (gSharedEgl.display != EGL_NO_DISPLAY) {
        return makeEglContextCurrent(gSharedEgl) ? JNI_TRUE : JNI_FALSE;
    }
    std::string error;
    // Without a main context there is nothing to share, and the call fails before creating one.
    return gEgl.display != EGL_NO_DISPLAY && createEglContext(&gSharedEgl, &error, &gEgl) ? JNI_TRUE : JNI_FALSE;
}

void GLHOST(releaseSharedContext)(JNIEnv*, jclass) {
    destroyRenderTarget(&gTarget);
    destroyEglContext(&gSharedEgl);
}

jint GLHOST(createTexture)(JNIEnv* env, jclass, jint width, jint height, jintArray texels) {
    std::vector<jint> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    env->GetIntArrayRegion(texels, 0, static_cast<jsize>(pixels.size()), pixels.data());
    // The ints are passed on as bytes in memory order, so on a little-endian machine red is the
    // low byte: 0xFF0000FF is opaque red.
    GLuint texture = createCameraTexture(width, height, pixels.data());
    return static_cast<jint>(texture);
}

jboolean GLHOST(isTexture)(JNIEnv*, jclass, jint texture) {
    return glIsTexture(static_cast<GLuint>(texture)) ? JNI_TRUE : JNI_FALSE;
}

void GLHOST(deleteTexture)(JNIEnv*, jclass, jint texture) {
    GLuint name = static_cast<GLuint>(texture);
    glDeleteTextures(1, &name);
}

jboolean GLHOST(bindTarget)(JNIEnv*, jclass, jint width, jint height) {
    destroyRenderTarget(&gTarget);
    return createRenderTarget(&gTarget, width, height) ? JNI_TRUE : JNI_FALSE;
}

jboolean GLHOST(bindWindowSurface)(JNIEnv*, jclass, jint width, jint height) {
    destroyRenderTarget(&gTarget);
    if (!useWindowSurface(&gEgl, width, height)) {
        return JNI_FALSE;
    }
    // readPixels takes its size from gTarget, so the surface's size is recorded although no render
    // target was created.
    gTarget.width = width;
    gTarget.height = height;
    return JNI_TRUE;
}

jstring GLHOST(stateSnapshot)(JNIEnv* env, jclass) {
    return env->NewStringUTF(formatGlState(takeGlStateSnapshot()).c_str());
}

jintArray GLHOST(readPixels)(JNIEnv* env, jclass) {
    std::vector<jint> pixels(static_cast<size_t>(gTarget.width) * static_cast<size_t>(gTarget.height));
    readRenderTarget(gTarget, reinterpret_cast<uint8_t*>(pixels.data()));
    jintArray result = env->NewIntArray(static_cast<jsize>(pixels.size()));
    if (result != nullptr) {
        env->SetIntArrayRegion(result, 0, static_cast<jsize>(pixels.size()), pixels.data());
    }
    return result;
}

void GLHOST(captureLog)(JNIEnv*, jclass) {
    // Replaces the logger of the whole process, so lines go to gLog until takeLog collects them.
    __android_log_set_logger(captureLine);
}

jobjectArray GLHOST(takeLog)(JNIEnv* env, jclass) {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(gLogMutex);
        // Swapped out under the lock, so that each line is handed over once and the JNI calls
        // below run without the mutex; a log line written during them can still be captured.
        lines.swap(gLog);
    }
    jobjectArray result = env->NewObjectArray(static_cast<jsize>(lines.size()), env->FindClass("java/lang/String"), nullptr);
    for (size_t i = 0; result != nullptr && i < lines.size(); ++i) {
        jstring line = env->NewStringUTF(lines[i].c_str());
        env->SetObjectArrayElement(result, static_cast<jsize>(i), line);
        // Freed in each round, so that a long log does not fill the local reference table.
        env->DeleteLocalRef(line);
    }
    return result;
}

void GLHOST(startAllocationCount)(JNIEnv*, jclass) {
    // Looked up among the libraries already loaded in the process; when none has the counter,
    // nothing starts and stopAllocationCount returns -1.
    auto start = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "tavAllocationCountStart"));
    if (start != nullptr) start();
}

jlong GLHOST(stopAllocationCount)(JNIEnv*, jclass) {
    auto stop = reinterpret_cast<long (*)()>(dlsym(RTLD_DEFAULT, "tavAllocationCountStop"));
    return stop != nullptr ? stop() : -1;
}

}  // extern "C"
