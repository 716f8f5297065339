// The C interface for native hosts: the JNI entry points' checks and calls,
// without Java. Arguments a C caller passes as pointers are checked as the
// JNI methods check their arrays.
#include "capi/tav_camera_effect.h"

#include <stdlib.h>
#include <string.h>

#include "jni/effect_library.h"
#include "render/frame.h"
#include "render/gl/log.h"

static_assert(TAV_LOG_INFO == ANDROID_LOG_INFO && TAV_LOG_ERROR == ANDROID_LOG_ERROR &&
                  TAV_LOG_SILENT == ANDROID_LOG_SILENT,
              "the levels are liblog's priorities");

static bool isLogLevel(int32_t level) {
    return level == TAV_LOG_INFO || level == TAV_LOG_ERROR || level == TAV_LOG_SILENT;
}

// Before the host's first call, so that its tavInit already logs at that level.
__attribute__((constructor)) static void logLevelFromEnvironment() {
    const char* value = getenv("TAV_LOG_LEVEL");
    if (value == nullptr || value[0] == '\0') return;
    static const struct {
        const char* name;
        int level;
    } LEVELS[] = {{"info", TAV_LOG_INFO}, {"error", TAV_LOG_ERROR}, {"silent", TAV_LOG_SILENT}};
    for (const auto& level : LEVELS) {
        if (strcmp(value, level.name) == 0) {
            mLogPriority = level.level;
            return;
        }
    }
    LOGE_INTERNAL("TAV_LOG_LEVEL=%s is not info, error or silent; logging every line", value);
}

extern "C" {

int32_t tavVersion(void) {
    return TAV_VERSION;
}

int32_t tavSetLogLevel(int32_t level) {
    if (!isLogLevel(level)) {
        LOGE_INTERNAL("setLogLevel failed : level %d is not 4 (info), 6 (error) or 8 (silent)", level);
        return 0;
    }
    mLogPriority = level;
    return 1;
}

int32_t tavInit(int32_t downloadable) {
    return initEffectLibrary(downloadable != 0);
}

void tavInitExternalEffectResources(int32_t count) {
    initExternalEffectResources(count);
}

void tavInitExternalEffects(int32_t slot, const char* libraryName, const char* packageName) {
    if (libraryName == nullptr || packageName == nullptr) {
        LOGE_EXTERNAL("initExternalEffects failed : slot %d has no library or package name", slot);
        return;
    }
    initExternalEffects(slot, libraryName, packageName);
}

void tavAddTexture(int32_t type, int32_t spare, int32_t width, int32_t height, const int32_t* pixels) {
    if (pixels == nullptr || width < 1 || height < 1) {
        LOGE_INTERNAL("addTexture failed : type %d, %d x %d pixels from %s", type, width, height,
                      pixels == nullptr ? "no array" : "an array");
        return;
    }
    addTexture(type, spare, width, height, pixels);
}

void tavSetCurrentEffect(int32_t effectId) {
    setCurrEffect(effectId);
}

void tavSetSize(float width, float height) {
    setSize(width, height);
}

void tavDrawTexture(const float* mvpMatrix, int32_t textureId, const float* rect, const float* texCoords,
                    float extra) {
    if (mvpMatrix == nullptr || rect == nullptr || texCoords == nullptr) {
        LOGE_INTERNAL("drawTexture failed : mvpMatrix, rect or texCoords is null or shorter than 16, 4 or 8");
        return;
    }
    renderFrame(mvpMatrix, textureId, rect, texCoords, extra);
}

void tavDeinit(void) {
    deinitEffectLibrary();
}

}  // extern "C"
