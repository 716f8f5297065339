// The eight native methods of com.tav.android.app.camera.plugin.
// TavCameraEffectLib. Each checks and converts its Java arguments and calls
// the matching function of effect_library.h; none leaves an exception pending.
#include "jni/jni_entry.h"

#include <stdint.h>

#include "jni/effect_library.h"
#include "render/frame.h"
#include "render/gl/log.h"

// Expands to the symbol the VM looks up for a native method, so the argument must be spelled
// exactly like the Java method. The return type is written in front of the macro.
#define TAV_JNI(name) JNIEXPORT JNICALL Java_com_tav_android_app_camera_plugin_TavCameraEffectLib_##name

// A failed Get* may leave an OutOfMemoryError behind; the caller sees none.
static void clearPendingException(JNIEnv* env) {
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
    }
}

extern "C" {

jint TAV_JNI(init)(JNIEnv*, jobject, jboolean downloadable) {
    return initEffectLibrary(downloadable != JNI_FALSE);
}

void TAV_JNI(initExternalEffectResources)(JNIEnv*, jobject, jint count) {
    initExternalEffectResources(count);
}

void TAV_JNI(initExternalEffects)(JNIEnv* env, jobject, jint slot, jstring libraryName, jstring packageName) {
    // Tested first because GetStringUTFChars must not be given a null string.
    if (libraryName == nullptr || packageName == nullptr) {
        LOGE_EXTERNAL("initExternalEffects failed : slot %d has no library or package name", slot);
        return;
    }
    jboolean isCopy = JNI_FALSE;
    const char* library = env->GetStringUTFChars(libraryName, &isCopy);
    if (library == nullptr) {
        clearPendingException(env);
        return;
    }
    const char* package = env->GetStringUTFChars(packageName, &isCopy);
    if (package == nullptr) {
        clearPendingException(env);
        // The first string is already held at this point and has to be given back on this path
        // too.
        env->ReleaseStringUTFChars(libraryName, library);
        return;
    }
    // Both strings are valid only until the releases below; initExternalEffects makes its own
    // copies of the names it keeps.
    initExternalEffects(slot, library, package);
    env->ReleaseStringUTFChars(libraryName, library);
    env->ReleaseStringUTFChars(packageName, package);
}

void TAV_JNI(deinit)(JNIEnv*, jobject) {
    deinitEffectLibrary();
}

void TAV_JNI(addTexture)(JNIEnv* env, jobject, jint type, jint spare, jint width, jint height, jintArray pixels) {
    // A null array counts as length 0, which also gives the log line below a value to print.
    jsize length = pixels != nullptr ? env->GetArrayLength(pixels) : 0;
    // The product is taken in 64 bits: 65536 x 65536 is 4294967296, which would wrap to 0 in 32
    // bits and let an array of any length pass. A longer array than needed is accepted.
    if (pixels == nullptr || width < 1 || height < 1 ||
        static_cast<int64_t>(length) < static_cast<int64_t>(width) * static_cast<int64_t>(height)) {
        LOGE_INTERNAL("addTexture failed : type %d, %d x %d pixels from an array of %d", type, width, height,
                      static_cast<int>(length));
        return;
    }
    jint* elements = env->GetIntArrayElements(pixels, nullptr);
    if (elements == nullptr) {
        clearPendingException(env);
        return;
    }
    addTexture(type, spare, width, height, elements);
    // JNI_ABORT frees a possible copy without writing it back; the pixels were only read.
    env->ReleaseIntArrayElements(pixels, elements, JNI_ABORT);
}

void TAV_JNI(setCurrentEffect)(JNIEnv*, jobject, jint effectId) {
    setCurrEffect(effectId);
}

// Copied into locals: Get<Float>ArrayElements may allocate a copy per call.
static bool readFloats(JNIEnv* env, jfloatArray array, jsize count, float* values) {
    // Checked before the copy, since GetFloatArrayRegion throws when the range runs past the end.
    // A longer array passes and only its first count values are read.
    if (array == nullptr || env->GetArrayLength(array) < count) {
        return false;
    }
    env->GetFloatArrayRegion(array, 0, count, values);
    return true;
}

void TAV_JNI(drawTexture)(JNIEnv* env, jobject, jfloatArray mvpMatrix, jint textureId, jfloatArray rect,
                          jfloatArray texCoords, jfloat extra) {
    float matrix[16];
    float rectangle[4];
    float coordinates[8];
    // The first array that fails ends the test, and the frame is not drawn at all.
    if (!readFloats(env, mvpMatrix, 16, matrix) || !readFloats(env, rect, 4, rectangle) ||
        !readFloats(env, texCoords, 8, coordinates)) {
        LOGE_INTERNAL("drawTexture failed : mvpMatrix, rect or texCoords is null or shorter than 16, 4 or 8");
        return;
    }
    renderFrame(matrix, textureId, rectangle, coordinates, extra);
}

void TAV_JNI(setSize)(JNIEnv*, jobject, jfloat width, jfloat height) {
    setSize(width, height);
}

}  // extern "C"
