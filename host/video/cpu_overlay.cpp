// Old-time photo and sandstone on the CPU: the picture's own colour with an
// overlay laid over it, the overlay read as nearest filtering reads it.
#include <math.h>

#include <algorithm>

#include "effects/internal/tone_curve.h"
#include "host/video/cpu_effect.h"

namespace {

// Sandstone in fixed point, 1.0 = 2^15.
constexpr int SAND_SHIFT = 15;
constexpr int32_t SAND_ONE = 1 << SAND_SHIFT;

int32_t sandFixed(double v) { return int32_t(lround(v * SAND_ONE)); }

struct SandTables {
    int32_t luma[3][256], u[3][256], v[3][256];  // of each channel's code; u and v already raised by half
    int32_t grain[256];                          // 0.3 of the grain's code
    SandTables() {
        const double LUMA[3] = {0.299, 0.587, 0.114}, U[3] = {-0.147, -0.28886, 0.436}, V[3] = {0.615, -0.515, -0.1};
        for (int c = 0; c < 256; ++c) {
            for (int in = 0; in < 3; ++in) {
                luma[in][c] = sandFixed(LUMA[in] * c / 255);
                u[in][c] = sandFixed(1.5 * U[in] * c / 255);
                v[in][c] = sandFixed(1.5 * V[in] * c / 255);
            }
            grain[c] = sandFixed(0.3 * c / 255);
        }
    }
};

// Products of a value by a constant, in the same fixed point.
inline int32_t times(int32_t value, int32_t constant) { return (value * constant) >> SAND_SHIFT; }

inline uint8_t sandCode(int32_t v) {
    v = v < 0 ? 0 : v > SAND_ONE ? SAND_ONE : v;
    return uint8_t((v * 255 + SAND_ONE / 2) >> SAND_SHIFT);
}

const SandTables SAND_TABLES;

}  // namespace

// Nearest filtering, clamped to the edge: picture column x of width reads
// texel floor((x + 0.5) / width * texels) of the whole overlay, or of tile
// t of a tiles x tiles atlas, at (x + 0.5) / width / tiles + t / tiles.
void RgbaDraw::fit(const Image& image, int width, int height, int tiles, Overlay* overlay) {
    *overlay = Overlay{};
    if (image.width <= 0 || image.height <= 0) return;
    overlay->rgba = image.rgba;
    overlay->stride = image.width * 4;
    auto texel = [tiles](int i, int size, int tile, int texels) {
        return std::min(int(floor((i + 0.5 + double(tile) * size) * texels / (double(size) * tiles))), texels - 1);
    };
    for (int tile = 0; tile < tiles; ++tile) {
        for (int x = 0; x < width; ++x) overlay->column.push_back(4 * texel(x, width, tile, image.width));
        for (int y = 0; y < height; ++y) overlay->row.push_back(texel(y, height, tile, image.height));
    }
}

// Three parts the tone entry of the brightest channel to one part overlay.
void RgbaDraw::drawOldTime(uint8_t* data, int stride, int firstRow, int endRow) const {
    for (int y = firstRow; y < endRow; ++y) {
        uint8_t* p = data + ptrdiff_t(y) * stride;
        for (int x = 0; x < mWidth; ++x, p += 4) {
            const uint8_t* o = mOldTime.at(x, y);
            const size_t m = std::max(std::max(p[0], p[1]), p[2]);
            p[0] = uint8_t((3 * OLDTIMEPHOTO_RTAB[m] + o[0] + 2) >> 2);
            p[1] = uint8_t((3 * OLDTIMEPHOTO_GTAB[m] + o[1] + 2) >> 2);
            p[2] = uint8_t((3 * OLDTIMEPHOTO_BTAB[m] + o[2] + 2) >> 2);
            p[3] = 255;
        }
    }
}

// As its shader: the chroma raised by half within +-0.5, the colour at 80 %,
// 0.3 (1 - y) of the grain added; alpha kept.
void RgbaDraw::drawSandStone(uint8_t* data, int stride, int firstRow, int endRow) const {
    const SandTables& t = SAND_TABLES;
    const int32_t limit = SAND_ONE / 2;
    const int32_t K114 = sandFixed(1.14), K039 = sandFixed(0.39), K058 = sandFixed(0.58), K08 = sandFixed(0.8);
    for (int y = firstRow; y < endRow; ++y) {
        uint8_t* p = data + ptrdiff_t(y) * stride;
        for (int x = 0; x < mWidth; ++x, p += 4) {
            const uint8_t* grain = mSandStone.at(x, y);
            const uint8_t r = p[0], g = p[1], b = p[2];
            const int32_t luma = t.luma[0][r] + t.luma[1][g] + t.luma[2][b];
            const int32_t u = std::clamp(t.u[0][r] + t.u[1][g] + t.u[2][b], -limit, limit);
            const int32_t v = std::clamp(t.v[0][r] + t.v[1][g] + t.v[2][b], -limit, limit);
            const int32_t shade = SAND_ONE - luma;
            p[0] = sandCode(times(shade, t.grain[grain[0]]) + times(luma + times(v, K114), K08));
            p[1] = sandCode(times(shade, t.grain[grain[1]]) + times(luma - times(u, K039) - times(v, K058), K08));
            p[2] = sandCode(times(shade, t.grain[grain[2]]) + times(luma + 2 * u, K08));
        }
    }
}
