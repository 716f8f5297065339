/*
 * Finds one program that was built but not yet drawn and draws it ahead of its first use. The scan
 * takes internal ids first, then external slots, and the draw goes through drawSlot between a save
 * and a restore of the app's state. The warm flags are only read here; nothing in this code sets
 * them.
 */
#include "render/warm_up.h"

#include <GLES2/gl2.h>

#include "effects/builtin/builtin_effect.h"
#include "effects/internal/internal_effect.h"
#include "effects/plugin/plugin_effect.h"
#include "render/frame.h"
#include "render/gl/app_state.h"
#include "render/slots.h"

bool mWarmUpEnabled = true;

bool programIsWarm(int id) {
    if (id >= 0 && id < INTERNAL_EFFECT_SLOTS) {
        return mInternalShaderInfo[id].program != 0 && mInternalProgramWarm[id];
    }
    const int32_t slot = id - EXTERNAL_EFFECT_BASE;
    if (slot < 0 || slot >= getExternalEffectCount()) {
        return false;
    }
    // Every built-in slot reads the same mProgram and flag, so once one of them is warm they all
    // are.
    if (isBuiltInSlot(slot)) {
        return mProgram != 0 && mProgramWarm;
    }
    return mExternalShaderInfo != nullptr && mExternalShaderInfo[slot].program != 0 && mExternalShaderInfo[slot].warm;
}

// A program built and never drawn: memory only, so that a frame with
// everything warm makes no GL call for the warm-up.
static bool isCold(int id) {
    // Not the opposite of programIsWarm: an effect without a program is neither cold nor warm.
    // External slots are not range-checked, so callers pass valid ids.
    if (id >= 0 && id < INTERNAL_EFFECT_SLOTS) {
        return mInternalShaderInfo[id].program != 0 && !mInternalProgramWarm[id];
    }
    const int32_t slot = id - EXTERNAL_EFFECT_BASE;
    if (isBuiltInSlot(slot)) {
        return mProgram != 0 && !mProgramWarm;
    }
    return mExternalShaderInfo != nullptr && mExternalShaderInfo[slot].program != 0 && !mExternalShaderInfo[slot].warm;
}

// The effect id of the next program to warm, or -1. Whether its names are
// alive here (GL) is asked only of a cold one.
static int nextColdEffect() {
    for (int id = 0; id < INTERNAL_EFFECT_SLOTS; ++id) {
        if (isCold(id) && internalEffectIsComplete(id)) return id;
    }
    const int32_t count = getExternalEffectCount();
    for (int32_t slot = 0; slot < count; ++slot) {
        if (!isCold(EXTERNAL_EFFECT_BASE + slot)) continue;
        // An incomplete effect is passed over, so it does not hold up the slots after it.
        const bool complete = isBuiltInSlot(slot) ? builtInEffectIsComplete(slot) : externalEffectIsComplete(slot);
        if (complete) return EXTERNAL_EFFECT_BASE + slot;
    }
    return -1;
}

void warmUpNextProgram(int texture, const float* matrix, const float* vertices, const float* texCoords, int width,
                       int height) {
    if (!mWarmUpEnabled) {
        return;
    }
    const int id = nextColdEffect();
    if (id < 0) {
        return;
    }
    AppState state;
    // Saved before the scissor calls below, or the empty box would be put back as the app's own.
    saveAppState(&state, APP_STATE_PROGRAM | APP_STATE_TEXTURES | APP_STATE_ATTRIBUTES | APP_STATE_SCISSOR,
                 LIBRARY_TEXTURE_UNITS, APP_STATE_MAX_ATTRIBUTES);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 0, 0);
    drawSlot(id, texture, matrix, vertices, texCoords, 0.0f, width, height, true);
    restoreAppState(state);
}
