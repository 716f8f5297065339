/*
 * Picks the code that draws an effect: a low id goes to the internal effects, and a higher one
 * becomes a slot, which the table gives to a built-in filter or leaves to a plug-in.
 */
#include "render/slots.h"

#include "effects/builtin/builtin_effect.h"
#include "effects/internal/internal_effect.h"
#include "effects/plugin/plugin_effect.h"
#include "render/frame.h"

uint8_t* builtInEffectTable = nullptr;

bool isBuiltInSlot(int32_t slot) {
    // Until the table is made, no slot is built in. After that the caller keeps slot within it.
    return builtInEffectTable != nullptr && builtInEffectTable[slot] != 0;
}

void drawSlot(int32_t id, int texture, const float* matrix, const float* vertices, const float* texCoords,
              float extra, int width, int height, bool warming) {
    if (id < INTERNAL_EFFECT_SLOTS) {
        drawInternalEffect(id, texture, matrix, vertices, texCoords, extra, width, height);
        return;
    }
    const int32_t slot = id - EXTERNAL_EFFECT_BASE;
    if (isBuiltInSlot(slot)) {
        drawBuiltInExternalEffect(slot, texture, matrix, vertices, texCoords, extra, width, height);
    } else if (warming) {
        warmExternalEffect(slot, static_cast<GLuint>(texture), matrix, vertices, texCoords);
    } else {
        drawExternalEffect(slot, static_cast<GLuint>(texture), matrix, vertices, texCoords, extra, width, height);
    }
}
