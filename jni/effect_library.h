// What each JNI method does, as plain functions of C values, in the fixed
// order the library is driven. The JNI entry points only convert Java
// arguments and call these; the host tool and the tests call them directly.
#pragma once

#include <stdint.h>

// More external slots than any camera offers: a larger count is refused
// rather than allocating (and later walking) billions of slots.
constexpr int32_t MAX_EXTERNAL_EFFECT_SLOTS = 4096;

int initEffectLibrary(bool downloadable);
void initExternalEffectResources(int32_t count);
void initExternalEffects(int32_t slot, const char* libraryName, const char* packageName);
void deinitEffectLibrary();
void addTexture(int32_t type, int32_t spare, int32_t width, int32_t height, const int32_t* pixels);
