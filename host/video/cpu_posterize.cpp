// Comic, gothic noir and pastel sketch on the CPU: the luma of the pixel and
// of neighbours to the left and above (0.002 texture units away, 0.001 for
// pastel sketch), read with linear filtering as GL reads the camera image,
// then quantised into flat steps. A neighbour lies a fixed fraction of a
// texel away, so each neighbour is a fixed blend of the luma of the rows
// just worked out.
#include <math.h>

#include <algorithm>

#include "effects/internal/internal_effect.h"
#include "host/video/cpu_effect.h"

namespace {

// Comic's and gothic noir's, and pastel sketch's.
constexpr float NEIGHBOUR_STEPS[2] = {0.002f, 0.001f};

inline int neighboursOf(int effect) { return effect == EFFECT_PASTEL_SKETCH ? 1 : 0; }

inline float unit(uint8_t code) { return float(code) * (1 / 255.0f); }

inline uint8_t toCode(float v) { return uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

// k / LEVELS for k = 0 to LEVELS, as the shaders divide.
template <int LEVELS>
struct Steps {
    float at[LEVELS + 1] = {};
    constexpr Steps() {
        for (int k = 0; k <= LEVELS; ++k) at[k] = float(k) / float(LEVELS);
    }
};

template <int LEVELS>
constexpr Steps<LEVELS> STEPS{};

// floor(LEVELS * v) / LEVELS for v in 0..1: no call to libm where the
// instruction set has no rounding instruction, and no division.
template <int LEVELS>
inline float stepOf(float v) {
    return STEPS<LEVELS>.at[int(float(LEVELS) * v)];
}

inline float lumaOf(const uint8_t* p) { return 0.299f * unit(p[0]) + 0.587f * unit(p[1]) + 0.114f * unit(p[2]); }

}  // namespace

// Texel x - step * size, clamped to the edge: between x + shift and the
// next, weight on the next.
void RgbaDraw::Neighbours::fit(float step, int size) {
    const double at = -double(step) * size;
    shift = int(floor(at));
    weight = float(at - floor(at));
    last = size - 1;
}

// A row reads the rows shift and shift + 1 from it (shift < 0): the ring
// holds those and its own.
void RgbaDraw::fitNeighbours(int width, int height) {
    for (int i = 0; i < 2; ++i) {
        mColumns[i].fit(NEIGHBOUR_STEPS[i], width);
        mRows[i].fit(NEIGHBOUR_STEPS[i], height);
    }
    mRingRows = 1 - std::min(mRows[0].shift, mRows[1].shift);
    mRing.assign(size_t(mBands.bands()) * 2 * size_t(mRingRows) * size_t(width), 0.0f);
}

float* RgbaDraw::ringRow(int band, int row, bool side) {
    return mRing.data() + ((size_t(band) * 2 + side) * size_t(mRingRows) + size_t(row % mRingRows)) * size_t(mWidth);
}

// A row's luma into the band's ring, and its blend with the left neighbour's.
void RgbaDraw::lumaRow(int effect, const uint8_t* data, int stride, int band, int row) {
    const Neighbours& columns = mColumns[neighboursOf(effect)];
    const float f = columns.weight;
    const uint8_t* p = data + ptrdiff_t(row) * stride;
    float* luma = ringRow(band, row, false);
    float* side = ringRow(band, row, true);
    for (int x = 0; x < mWidth; ++x, p += 4) luma[x] = lumaOf(p);
    for (int x = 0; x < mWidth; ++x) {
        const int left = std::clamp(x + columns.shift, 0, columns.last);
        const int right = std::clamp(x + columns.shift + 1, 0, columns.last);
        side[x] = (1 - f) * luma[left] + f * luma[right];
    }
}

template <int EFFECT>
void RgbaDraw::drawPosterized(uint8_t* data, int stride, int band, int firstRow, int endRow) {
    const Neighbours& rows = mRows[neighboursOf(EFFECT)];
    const float g = rows.weight;
    const float stepX = 1.0f / float(mWidth), stepY = 1.0f / float(mHeight);
    for (int y = firstRow; y < endRow; ++y) {
        lumaRow(EFFECT, data, stride, band, y);
        uint8_t* p = data + ptrdiff_t(y) * stride;
        const int above = std::clamp(y + rows.shift, 0, rows.last), below = std::clamp(y + rows.shift + 1, 0, rows.last);
        const float *luma = ringRow(band, y, false), *sides = ringRow(band, y, true);
        const float *lumaAbove = ringRow(band, above, false), *sideAbove = ringRow(band, above, true);
        const float *lumaBelow = ringRow(band, below, false), *sideBelow = ringRow(band, below, true);
        const float dy = (float(y) + 0.5f) * stepY - 0.5f;
        for (int x = 0; x < mWidth; ++x, p += 4) {
            const float own = luma[x], side = sides[x];
            const float up = (1 - g) * lumaAbove[x] + g * lumaBelow[x];
            const float diagonal = (1 - g) * sideAbove[x] + g * sideBelow[x];
            const float gx = ((diagonal - up) + (side - own)) / 2, gy = ((diagonal - side) + (up - own)) / 2;
            const float edge2 = gx * gx + gy * gy;  // the edge strength squared
            const float mean = (own + diagonal + up + side) / 4;
            if constexpr (EFFECT == EFFECT_COMIC) {
                // Chroma at 80 % around the quantised luma, lifted and
                // toned by a grey of 0.738; edges black.
                const float r = unit(p[0]), gr = unit(p[1]), b = unit(p[2]);
                const float u = (-0.147f * r - 0.28886f * gr + 0.436f * b) * 0.8f;
                const float v = (0.615f * r - 0.515f * gr - 0.1f * b) * 0.8f;
                const float wrinkle = fabsf(side - mean);
                const float level = std::max(stepOf<6>(mean) - 6.0f * wrinkle, 0.0f);
                const float tone = 0.299f * 0.738f + 0.587f * 0.738f + 0.114f * 0.738f;
                const float yq = (level + tone / 4.0f) * tone;
                const float keep = edge2 <= 0.08f * 0.08f ? 1.0f : 0.0f;
                p[0] = toCode((yq + 1.14f * v) * keep);
                p[1] = toCode((yq - 0.39f * u - 0.58f * v) * keep);
                p[2] = toCode((yq + 2.0f * u) * keep);
            } else if constexpr (EFFECT == EFFECT_PASTEL_SKETCH) {
                // The luma in five bands from 0.1, chroma kept, blended with
                // the band's tile of the atlas (D, C, B, A, and A at weight
                // 1 for the brightest); edges black.
                const float r = unit(p[0]), gr = unit(p[1]), b = unit(p[2]);
                const float u = -0.147f * r - 0.28886f * gr + 0.436f * b;
                const float v = 0.615f * r - 0.515f * gr - 0.1f * b;
                const float ex = side - own, ey = up - own;
                const float keep = ex * ex + ey * ey <= 0.05f * 0.05f ? 1.0f : 0.0f;
                const int index = int(4.99f * own);
                const float level = 0.1f + STEPS<5>.at[index];
                const float weight = PASTEL_WT_COLOR[index];
                const uint8_t* tile =
                    mPastel.at(x + (index == 0 || index == 2 ? mWidth : 0), y + (index <= 1 ? mHeight : 0));
                p[0] = toCode((weight * (level + 1.14f * v) + (1 - weight) * unit(tile[0])) * keep);
                p[1] = toCode((weight * (level - 0.39f * u - 0.58f * v) + (1 - weight) * unit(tile[1])) * keep);
                p[2] = toCode((weight * (level + 2.0f * u) + (1 - weight) * unit(tile[2])) * keep);
            } else {
                // Five grey levels at 70 % contrast, edges dark grey, and a
                // vignette from the centre.
                const float level = edge2 <= 0.07f * 0.07f ? std::min(stepOf<5>(mean), 1.0f) : 0.0f;
                const float dx = (float(x) + 0.5f) * stepX - 0.5f;
                const float grey = ((level - 0.5f) * 0.7f + 0.4f) * (1.0f - smoothStep(0.2f, 0.9f, sqrtf(dx * dx + dy * dy)));
                p[0] = p[1] = p[2] = toCode(grey);
            }
        }
    }
}

template void RgbaDraw::drawPosterized<EFFECT_COMIC>(uint8_t*, int, int, int, int);
template void RgbaDraw::drawPosterized<EFFECT_GOTHIC_NOIR>(uint8_t*, int, int, int, int);
template void RgbaDraw::drawPosterized<EFFECT_PASTEL_SKETCH>(uint8_t*, int, int, int, int);
