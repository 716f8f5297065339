// What each effect id is drawn by, and the one dispatch that the frame and
// the warm-up share.
#pragma once

#include <stdint.h>

// One byte per external slot: non-zero when a built-in filter serves it.
// Filled by initExternalEffectResources and initExternalEffects.
extern uint8_t* builtInEffectTable;

bool isBuiltInSlot(int32_t slot);

// Draws effect id (internal, or an external slot within the count) as its
// frame does. warming: a plug-in's program is drawn without calling the
// plug-in, as the warm-up draws it.
void drawSlot(int32_t id, int texture, const float* matrix, const float* vertices, const float* texCoords,
              float extra, int width, int height, bool warming);
