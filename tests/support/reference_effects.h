// The neighbourhood effects written out from their definitions in 32-bit
// floats, sampling the camera image as GL does, to compare drawn frames with
// pixel by pixel.
#pragma once

#include <math.h>
#include <stdint.h>

#include "host/image_io.h"

namespace reference {

struct Rgb {
    float r, g, b;
};

inline Rgb texel(const Image& image, int x, int y) {
    x = x < 0 ? 0 : (x >= image.width ? image.width - 1 : x);
    y = y < 0 ? 0 : (y >= image.height ? image.height - 1 : y);
    const uint8_t* p = &image.rgba[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
}

// Where a value lies this close to a step, the rounding of GL and of this
// code may disagree, and the pixel is not compared: positions (highp) in
// texels; values computed at mediump, which llvmpipe runs as 16-bit floats
// (a step of 1/256 near 4), before they are posterised; and edge strengths,
// differences of lumas near 1, against their thresholds.
constexpr float AMBIGUOUS_TEXEL = 2e-3f;
constexpr float AMBIGUOUS_VALUE = 1e-2f;
constexpr float AMBIGUOUS_EDGE = 3e-3f;

inline bool nearInteger(float value, float margin) {
    return fabsf(value - roundf(value)) < margin;
}

// GL_NEAREST with both edges clamped, as the camera texture is. Sets
// *ambiguous when the position lies on a texel boundary.
inline Rgb sampleNearest(const Image& image, float s, float t, bool* ambiguous) {
    float u = s * float(image.width);
    float v = t * float(image.height);
    *ambiguous = *ambiguous || nearInteger(u, AMBIGUOUS_TEXEL) || nearInteger(v, AMBIGUOUS_TEXEL);
    return texel(image, int(floorf(u)), int(floorf(v)));
}

inline float luma(Rgb c) {
    return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
}

// Each returns false where the pixel is ambiguous.
bool comicAt(const Image& camera, float s, float t, Rgb* out);
bool gothicNoirAt(const Image& camera, float s, float t, Rgb* out);
// Pastel sketch with its atlas (sampled nearest, clamped).
bool pastelSketchAt(const Image& camera, const Image& atlas, float s, float t, Rgb* out);

}  // namespace reference
