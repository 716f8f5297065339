// Effect selection and the per-frame work common to every effect: the quad
// built from the frame's rectangle and texture coordinates, and the dispatch
// to the internal, plug-in or built-in draw.
#pragma once

#include <stdint.h>

#include <atomic>

constexpr int EXTERNAL_EFFECT_BASE = 8000;

// The app may select an effect and size the preview from its UI thread while
// the GL thread draws: the frame reads each once.
extern std::atomic<int32_t> mCurrEffect;  // selected effect id; 0 (normal) at load
extern std::atomic<float> mWidth;         // preview size as the Java layer gives it
extern std::atomic<float> mHeight;
extern float mVertices[12];  // quad vertices (x, y, z), z always 0
extern float mTexCoord[8];   // quad texture coordinates (s, t)

void setCurrEffect(int32_t id);
void setSize(float width, float height);
void renderFrame(const float* matrix, int texture, const float* rect, const float* texcoords, float extra);
