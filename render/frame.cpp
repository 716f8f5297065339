#include "render/frame.h"

#include "effects/internal/internal_effect.h"
#include "effects/plugin/plugin_effect.h"
#include "render/compile_worker.h"
#include "render/gl/gl_context.h"
#include "render/gl/float_to_int.h"
#include "render/slots.h"
#include "render/warm_up.h"

std::atomic<int32_t> mCurrEffect{0};
std::atomic<float> mWidth{0.0f};
std::atomic<float> mHeight{0.0f};
// Static storage: the draw paths hand both arrays to GL as client memory.
float mVertices[12] = {};
float mTexCoord[8] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};

static bool isInternalId(int32_t id) {
    return static_cast<uint32_t>(id) < static_cast<uint32_t>(INTERNAL_EFFECT_SLOTS);
}

// Wide arithmetic: a count near INT32_MAX must not overflow.
static bool isExternalId(int32_t id) {
    return id >= EXTERNAL_EFFECT_BASE &&
           static_cast<int64_t>(id) <= static_cast<int64_t>(getExternalEffectCount()) + (EXTERNAL_EFFECT_BASE - 1);
}

void setCurrEffect(int32_t id) {
    mCurrEffect.store((isInternalId(id) || isExternalId(id)) ? id : 0);
}

void setSize(float width, float height) {
    mWidth.store(width);
    mHeight.store(height);
}

void renderFrame(const float* matrix, int texture, const float* rect, const float* texcoords, float extra) {
    // Vertex order (x1, y0), (x0, y0), (x0, y1), (x1, y1).
    mVertices[0] = rect[2];
    mVertices[1] = rect[1];
    mVertices[3] = rect[0];
    mVertices[4] = rect[1];
    mVertices[6] = rect[0];
    mVertices[7] = rect[3];
    mVertices[9] = rect[2];
    mVertices[10] = rect[3];
    for (int i = 0; i < 8; ++i) {
        mTexCoord[i] = texcoords[i];
    }
    const ContextSerialHold hold;
    const int32_t id = mCurrEffect.load();  // read once: a selection lands at the next frame
    const int width = truncateToInt(mWidth.load());
    const int height = truncateToInt(mHeight.load());
    // A frame compiles at most one program: its own, or one warmed ahead; a
    // frame that draws nothing does nothing else either.
    const bool warm = programIsWarm(id);
    if (isInternalId(id) || isExternalId(id)) {  // else the slot count shrank since the id was selected
        drawSlot(id, texture, matrix, mVertices, mTexCoord, extra, width, height, false);
    }
    if (!programIsWarm(id)) return;  // drew nothing: no other call either
    describeCameraTexture(texture);
    if (warm && !compileWorkerCovers()) warmUpNextProgram(texture, matrix, mVertices, mTexCoord, width, height);
}
