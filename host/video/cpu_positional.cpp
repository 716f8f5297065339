// Rainbow and vignette on the CPU: light added or taken away by the pixel's
// position alone. Each is a table of the picture's size, worked out once from
// the shader's formula in float as GL computes it; a frame is then an integer
// multiply and add a channel.
#include <math.h>

#include <algorithm>

#include "effects/internal/internal_effect.h"
#include "host/video/cpu_effect.h"

namespace {

// The texture coordinate GL interpolates at a pixel's centre: row 0 is the
// picture's top row, as it was uploaded.
inline float texcoord(int i, int size) { return (float(i) + 0.5f) / float(size); }

inline float distanceTo(float u, float v, float cornerU, float cornerV) {
    return sqrtf((u - cornerU) * (u - cornerU) + (v - cornerV) * (v - cornerV));
}

inline uint8_t clampCode(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }

}  // namespace

void RgbaDraw::fitPositional(const std::vector<int>& effects, int width, int height) {
    const bool rainbow = std::find(effects.begin(), effects.end(), EFFECT_RAINBOW) != effects.end();
    const bool vignette = std::find(effects.begin(), effects.end(), EFFECT_VIGNETTE) != effects.end();
    mRainbow.assign(rainbow ? size_t(width) * size_t(height) * 3 : 0, 0);
    mVignette.assign(vignette ? size_t(width) * size_t(height) : 0, 0);
    for (int y = 0; y < height && (rainbow || vignette); ++y) {
        const float v = texcoord(y, height);
        for (int x = 0; x < width; ++x) {
            const float u = texcoord(x, width);
            const size_t at = size_t(y) * size_t(width) + size_t(x);
            if (rainbow) {
                // Red from the corner (0, 1), yellow from (1, 1), blue from
                // (1, 0); past distance 1 a light takes its colour away.
                const float red = 1.0f - distanceTo(u, v, 0, 1), yellow = 1.0f - distanceTo(u, v, 1, 1),
                            blue = 1.0f - distanceTo(u, v, 1, 0);
                const float light[3] = {0.3f * 0.9f * red + 0.2f * 0.9f * yellow + 0.2f * 0.2f * blue,
                                        0.3f * 0.2f * red + 0.2f * 0.9f * yellow + 0.2f * 0.2f * blue,
                                        0.3f * 0.2f * red + 0.2f * 0.2f * yellow + 0.2f * 0.9f * blue};
                for (int c = 0; c < 3; ++c) mRainbow[3 * at + size_t(c)] = int16_t(lroundf(light[c] * 255 * 64));
            }
            if (vignette) {
                const float k = 1.0f - smoothStep(0.3f, 0.7f, distanceTo(u, v, 0.5f, 0.5f));
                mVignette[at] = uint16_t(lroundf(k * 32768));
            }
        }
    }
}

// 0.7 of the colour (2867 / 4096) and the light; alpha kept.
void RgbaDraw::drawRainbow(uint8_t* data, int stride, int firstRow, int endRow) const {
    for (int y = firstRow; y < endRow; ++y) {
        uint8_t* p = data + ptrdiff_t(y) * stride;
        const int16_t* light = mRainbow.data() + size_t(y) * size_t(mWidth) * 3;
        for (int x = 0; x < mWidth; ++x, p += 4, light += 3) {
            for (int c = 0; c < 3; ++c) p[c] = clampCode((p[c] * 2867 + light[c] * 64 + 2048) >> 12);
        }
    }
}

// The colour times the factor; alpha kept.
void RgbaDraw::drawVignette(uint8_t* data, int stride, int firstRow, int endRow) const {
    for (int y = firstRow; y < endRow; ++y) {
        uint8_t* p = data + ptrdiff_t(y) * stride;
        const uint16_t* k = mVignette.data() + size_t(y) * size_t(mWidth);
        for (int x = 0; x < mWidth; ++x, p += 4) {
            for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * k[x] + 16384) >> 15);
        }
    }
}
