/*
 * Drives the effect modules through set-up, slot filling, overlay upload and tear-down.
 * initExternalEffectResources fixes the number of external slots, then initExternalEffects fills
 * them one at a time, each through either the built-in or the plug-in loader, and queues a compile
 * job for the result. The names given for a slot are also copied into mKeptSlots, from which
 * initEffectLibrary refills the slots when either loader reports its names lost.
 * deinitEffectLibrary drops those copies along with the effects, so an init after it has no slots
 * to rebuild.
 */
#include "jni/effect_library.h"

#include <stdlib.h>
#include <string.h>

#include "effects/builtin/builtin_effect.h"
#include "effects/internal/internal_effect.h"
#include "effects/plugin/plugin_effect.h"
#include "render/gl/app_state.h"
#include "render/gl/gl_context.h"
#include "render/gl/gl_program.h"
#include "render/gl/log.h"
#include "render/compile_worker.h"
#include "render/frame.h"
#include "render/slots.h"

// The set-up calls bind what they build and upload; the app finds its own
// program and textures bound again afterwards.
static const unsigned SET_UP_STATE = APP_STATE_PROGRAM | APP_STATE_TEXTURES;

// What the app set the external slots up with, so that init alone in a new
// context (a resume that skips the rest) rebuilds them.
struct KeptSlot {
    char* libraryName;  // null while the slot was never filled
    char* packageName;
};
// Owned here, strings included. A count of 0 still gets one record, so non-null means that slots
// were set up, even if there are none.
static KeptSlot* mKeptSlots = nullptr;  // mKeptSlotCount records
static int32_t mKeptSlotCount = 0;

static void forgetKeptSlots() {
    for (int32_t i = 0; mKeptSlots != nullptr && i < mKeptSlotCount; ++i) {
        free(mKeptSlots[i].libraryName);
        free(mKeptSlots[i].packageName);
    }
    free(mKeptSlots);
    mKeptSlots = nullptr;
    mKeptSlotCount = 0;
}

static void prepareSlots(int32_t count) {
    // Both initialisers give back what an earlier call without deinit made.
    initializeBuiltInExternalEffect(count);
    initializeExternalEffect(count);
    // At least one byte is allocated, because initExternalEffects takes a null table to mean that
    // the resources call has not come yet; a count of 0 must not look like that.
    free(builtInEffectTable);
    // Cleared: a slot that is never filled counts as a plug-in slot.
    builtInEffectTable = static_cast<uint8_t*>(calloc(count > 0 ? static_cast<size_t>(count) : 1, 1));
}

// The slot must already be in range: it indexes the table unchecked. The table entry is written
// first, as it decides which loader runs.
static void fillSlot(int32_t slot, const char* libraryName, const char* packageName) {
    builtInEffectTable[slot] = isBuiltInExternalEffect(libraryName) ? 1 : 0;
    AppState state;
    saveAppState(&state, SET_UP_STATE);
    if (builtInEffectTable[slot] != 0) {
        loadBuiltInExternalEffect(slot, libraryName, packageName);
        const BuiltInShaderInfo& info = mBuiltInExternalShaderInfo[slot];
        const UniformValue values[] = {{"u_level", info.level}, {"u_bw", info.bw}, {"u_saturate", info.saturate},
                                       {"u_fade", info.fade}};
        queueCompileJob(EXTERNAL_EFFECT_BASE + slot, mProgram, -1, values, 4);
    } else {
        loadExternalEffect(slot, libraryName, packageName);
        // A load that left world null queues no job.
        if (mExternalShaderInfo != nullptr && mExternalShaderInfo[slot].world != nullptr) {
            queueCompileJob(EXTERNAL_EFFECT_BASE + slot, mExternalShaderInfo[slot].program, slot);
        }
    }
    restoreAppState(state);
}

// The slots as the app last set them up, in the current context.
static void rebuildKeptSlots() {
    LOGE_EXTERNAL("initEffectLibrary : %d external slots rebuilt in a new GL context", mKeptSlotCount);
    prepareSlots(mKeptSlotCount);
    for (int32_t slot = 0; slot < mKeptSlotCount; ++slot) {
        if (mKeptSlots[slot].libraryName != nullptr) {
            fillSlot(slot, mKeptSlots[slot].libraryName, mKeptSlots[slot].packageName);
        }
    }
}

int initEffectLibrary(bool downloadable) {
    // Asked before the set-up below, so that the answer describes the state this call found.
    const bool slotsLost = mKeptSlots != nullptr && (builtInNamesAreLost() || externalNamesAreLost());
    AppState state;
    saveAppState(&state, SET_UP_STATE);
    initializeInternalEffect(downloadable);
    startCompileWorker();
    restoreAppState(state);
    if (slotsLost) {
        // Outside the snapshot above, since fillSlot saves and restores around each slot itself.
        rebuildKeptSlots();
    }
    return 1;
}

void initExternalEffectResources(int32_t count) {
    if (count < 0 || count > MAX_EXTERNAL_EFFECT_SLOTS) {
        LOGE_EXTERNAL("initExternalEffectResources failed : count %d is outside 0 to %d", count, MAX_EXTERNAL_EFFECT_SLOTS);
        return;
    }
    // A refused count returns before this, leaving the earlier slots and names in place.
    forgetKeptSlots();
    mKeptSlots = static_cast<KeptSlot*>(calloc(count > 0 ? static_cast<size_t>(count) : 1, sizeof(KeptSlot)));
    // If the records could not be allocated the count stays 0: slots still load, but none is
    // rebuilt later.
    mKeptSlotCount = mKeptSlots != nullptr ? count : 0;
    prepareSlots(count);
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
    if (slot < mKeptSlotCount) {
        KeptSlot& kept = mKeptSlots[slot];
        // The old copies go before the new ones are made, so the kept strings must not be passed
        // in here; rebuildKeptSlots calls fillSlot directly.
        free(kept.libraryName);
        free(kept.packageName);
        kept.libraryName = strdup(libraryName);
        kept.packageName = strdup(packageName);
        if (kept.libraryName == nullptr || kept.packageName == nullptr) {
            free(kept.libraryName);
            free(kept.packageName);
            kept = KeptSlot{};  // not rebuilt after a loss; loaded now all the same
        }
    }
    fillSlot(slot, libraryName, packageName);
}

void deinitEffectLibrary() {
    // Stopped before the releases, as its jobs refer to programs of the effects released below.
    stopCompileWorker();
    const GLenum appError = contextIsCurrent() ? setAsideAppError() : GL_NO_ERROR;
    forgetKeptSlots();
    releaseInternalEffect();
    releaseExternalEffect();
    releaseBuiltInExternalEffect();
    if (contextIsCurrent()) putBackAppError(appError);
    free(builtInEffectTable);
    // Null again, so initExternalEffects refuses slots until the next resources call.
    builtInEffectTable = nullptr;
}

void addTexture(int32_t type, int32_t spare, int32_t width, int32_t height, const int32_t* pixels) {
    AppState state;
    saveAppState(&state, SET_UP_STATE);
    initInternalTexture(type, spare, static_cast<float>(width), static_cast<float>(height), pixels);
    describeOverlay(type, width, height);
    // The range test guards the index into mInternalShaderInfo.
    if (type >= 0 && type < INTERNAL_EFFECT_SLOTS) queueCompileJob(type, mInternalShaderInfo[type].program);
    restoreAppState(state);
}
