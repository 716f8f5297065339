#include "jni/effect_library.h"

#include <stdlib.h>

#include "effects/builtin/builtin_effect.h"
#include "effects/internal/internal_effect.h"
#include "effects/plugin/plugin_effect.h"
#include "render/app_state.h"
#include "render/log.h"

uint8_t* builtInEffectTable = nullptr;

// The set-up calls bind what they build and upload; the app finds its own
// program and textures bound again afterwards.
static const unsigned SET_UP_STATE = APP_STATE_PROGRAM | APP_STATE_TEXTURES;

int initEffectLibrary(bool downloadable) {
    AppState state;
    saveAppState(&state, SET_UP_STATE);
    initializeInternalEffect(downloadable);
    restoreAppState(state);
    return 1;
}

void initExternalEffectResources(int32_t count) {
    if (count < 0 || count > MAX_EXTERNAL_EFFECT_SLOTS) {
        LOGE_EXTERNAL("initExternalEffectResources failed : count %d is outside 0 to %d", count, MAX_EXTERNAL_EFFECT_SLOTS);
        return;
    }
    // Both initialisers give back what an earlier call without deinit made.
    initializeBuiltInExternalEffect(count);
    initializeExternalEffect(count);
    free(builtInEffectTable);
    // Cleared: a slot that is never filled counts as a plug-in slot.
    builtInEffectTable = static_cast<uint8_t*>(calloc(count > 0 ? static_cast<size_t>(count) : 1, 1));
}

void initExternalEffects(int32_t slot, const char* libraryName, const char* packageName) {
    if (builtInEffectTable == nullptr) {
        LOGE_EXTERNAL("initExternalEffects failed : slot %d before initExternalEffectResources", slot);
        return;
    }
    int32_t count = getExternalEffectCount();
    if (slot < 0 || slot >= count) {
        LOGE_EXTERNAL("initExternalEffects failed : slot %d is outside 0 to %d", slot, count - 1);
        return;
    }
    builtInEffectTable[slot] = isBuiltInExternalEffect(libraryName) ? 1 : 0;
    AppState state;
    saveAppState(&state, SET_UP_STATE);
    if (builtInEffectTable[slot] != 0) {
        loadBuiltInExternalEffect(slot, libraryName, packageName);
    } else {
        loadExternalEffect(slot, libraryName, packageName);
    }
    restoreAppState(state);
}

void deinitEffectLibrary() {
    releaseInternalEffect();
    releaseExternalEffect();
    releaseBuiltInExternalEffect();
    free(builtInEffectTable);
    builtInEffectTable = nullptr;
}

void addTexture(int32_t type, int32_t spare, int32_t width, int32_t height, const int32_t* pixels) {
    AppState state;
    saveAppState(&state, SET_UP_STATE);
    initInternalTexture(type, spare, static_cast<float>(width), static_cast<float>(height), pixels);
    restoreAppState(state);
}
