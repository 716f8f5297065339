#include "host/video/cpu_effect.h"

#include <math.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "effects/builtin/builtin_tables.h"
#include "effects/internal/internal_effect.h"
#include "effects/internal/tone_curve.h"
#include "render/frame.h"

bool isSoftwareRenderer(const char* renderer) {
    if (renderer == nullptr) return false;
    for (const char* name : {"llvmpipe", "softpipe", "swrast"}) {
        if (strstr(renderer, name) != nullptr) return true;
    }
    return false;
}

bool drawsOnCpu(const char* renderer, const char* forced) {
    if (forced != nullptr && strcmp(forced, "cpu") == 0) return true;
    if (forced != nullptr && strcmp(forced, "gl") == 0) return false;
    return isSoftwareRenderer(renderer);
}

bool rowsUseAvx2() {
#if defined(__x86_64__)
    const char* rows = getenv("TAVFX_VIDEO_ROWS");
    return __builtin_cpu_supports("avx2") && (rows == nullptr || strcmp(rows, "baseline") != 0);
#else
    return false;
#endif
}

namespace {

// The effects whose every channel is a curve of that channel's code, then an
// affine map of the three curved values, each output channel clamped to
// 0..1, as their shaders compute it.
struct ChannelMap {
    double curve[3][256];  // in codes: the identity is v
    double rgb[3][4];      // output channel: weights of r, g, b and an offset
    double alpha[2];       // scale and offset of the alpha
    bool falloff;          // the sum scaled by 1 - 1.75 d^2, d the distance from the centre
};

ChannelMap affineMap(const double (&rgb)[3][4], double alphaScale, double alphaOffset) {
    ChannelMap m = {};
    for (int in = 0; in < 3; ++in) {
        for (int v = 0; v < 256; ++v) m.curve[in][v] = v;
    }
    memcpy(m.rgb, rgb, sizeof m.rgb);
    m.alpha[0] = alphaScale;
    m.alpha[1] = alphaOffset;
    return m;
}

ChannelMap sepia() {
    return affineMap({{0.393f, 0.769f, 0.189f, 0}, {0.349f, 0.686f, 0.168f, 0}, {0.272f, 0.536f, 0.131f, 0}}, 1, 0);
}

ChannelMap colourFade() {
    return affineMap({{1 - 0.00351f * 64, 0, 0, 0.8125f * 64 / 256},
                      {0, 1 - 0.002075f * 64, 0, 0.40625f * 64 / 256},
                      {0, 0, 1 - 0.004547f * 64, 0.5625f * 64 / 256}},
                     0, 1);
}

ChannelMap nashville() {
    return affineMap({{0.7f, 0, 0, 0.078f}, {0, 0.7f, 0, 0.114f}, {0, 0, 0.7f, 0.204f}}, 0.7f, 0.3f);
}

// Vintage: each channel's tone entry, darkened towards the corners.
ChannelMap vintage() {
    ChannelMap m = affineMap({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}, 0, 1);
    const ToneCurve* tones[3] = {&VINTAGE_RTAB, &VINTAGE_GTAB, &VINTAGE_BTAB};
    for (int in = 0; in < 3; ++in) {
        for (int v = 0; v < 256; ++v) m.curve[in][v] = (*tones[in])[size_t(v)];
    }
    m.falloff = true;
    return m;
}

// A built-in filter: its colour table read with linear filtering at
// code / 255 (entry 256 code / 255 - 0.5), mixed with the camera colour by
// the strength unless the filter is black and white, then moved towards its
// luma by the saturation (or the strength) and towards white by the fade.
ChannelMap builtInFilter(int row) {
    const int32_t* options = OPTIONTABLE_EFFECT[row];
    // The uniform values as the filter's draw sets them, in float.
    const float level = float(options[4]) / 10.0f;
    const bool bw = options[0] != 0;
    const double saturate = -((float(options[1]) / 20.0f) * level);
    const double fade = (float(options[2]) / 40.0f) * level;
    const RgbTableRow& table = RGBTABLE_EFFECT[size_t(row)];
    ChannelMap m = {};
    for (int in = 0; in < 3; ++in) {
        for (int v = 0; v < 256; ++v) {
            double at = v * 256.0 / 255.0 - 0.5, below = floor(at), frac = at - below;
            int i0 = std::clamp(int(below), 0, 255), i1 = std::clamp(int(below) + 1, 0, 255);
            double entry = (1 - frac) * table[size_t(i0) * 4 + size_t(in)] + frac * table[size_t(i1) * 4 + size_t(in)];
            m.curve[in][v] = bw ? entry : (1 - level) * v + level * entry;
        }
    }
    const double luma[3] = {0.299, 0.587, 0.114};
    const double toGray = bw ? level : saturate;
    for (int out = 0; out < 3; ++out) {
        for (int in = 0; in < 3; ++in) m.rgb[out][in] = (1 - fade) * ((out == in ? 1 - toGray : 0) + toGray * luma[in]);
        m.rgb[out][3] = fade;
    }
    m.alpha[0] = 0;
    m.alpha[1] = 1;
    return m;
}

// Fixed point, 14 bits of fraction: a code's share of each output channel,
// summed and rounded to the nearest code as GL's conversion to unorm8 does.
constexpr int SHIFT = 14;
// The falloff in 16 bits of fraction.
constexpr int FALLOFF_SHIFT = 16;

struct MapTables {
    int32_t part[3][3][256];  // [out][in][code]
    int32_t offset[3];        // with the rounding half
    uint8_t alpha[256];
    bool falloff;
};

MapTables makeTables(const ChannelMap& m) {
    MapTables t;
    for (int out = 0; out < 3; ++out) {
        for (int in = 0; in < 3; ++in) {
            for (int v = 0; v < 256; ++v) t.part[out][in][v] = int32_t(lround(m.rgb[out][in] * m.curve[in][v] * (1 << SHIFT)));
        }
        t.offset[out] = int32_t(lround(m.rgb[out][3] * 255 * (1 << SHIFT))) + (1 << (SHIFT - 1));
    }
    for (int v = 0; v < 256; ++v) {
        t.alpha[v] = uint8_t(lround(fmin(1.0, fmax(0.0, m.alpha[0] * v / 255.0 + m.alpha[1])) * 255));
    }
    t.falloff = m.falloff;
    return t;
}

constexpr int FIRST_BUILT_IN = EXTERNAL_EFFECT_BASE;

// Built once, before any frame: the frame path allocates nothing.
const MapTables* tablesOf(int effect) {
    static const struct {
        int effect;
        MapTables tables;
    } maps[] = {
        {EFFECT_SEPIA, makeTables(sepia())},
        {EFFECT_COLOR_FADE, makeTables(colourFade())},
        {EFFECT_NASHVILLE, makeTables(nashville())},
        {EFFECT_VINTAGE, makeTables(vintage())},
        {FIRST_BUILT_IN + 0, makeTables(builtInFilter(0))},
        {FIRST_BUILT_IN + 1, makeTables(builtInFilter(1))},
        {FIRST_BUILT_IN + 2, makeTables(builtInFilter(2))},
        {FIRST_BUILT_IN + 3, makeTables(builtInFilter(3))},
        {FIRST_BUILT_IN + 4, makeTables(builtInFilter(4))},
        {FIRST_BUILT_IN + 5, makeTables(builtInFilter(5))},
        {FIRST_BUILT_IN + 6, makeTables(builtInFilter(6))},
        {FIRST_BUILT_IN + 7, makeTables(builtInFilter(7))},
    };
    static_assert(BUILTIN_TABLE_ROWS == 8, "a map for each built-in filter");
    for (const auto& map : maps) {
        if (map.effect == effect) return &map.tables;
    }
    return nullptr;
}

inline uint8_t code(int32_t fixed) {
    int32_t v = fixed >> SHIFT;
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The falloff's terms of a column, for this many columns at a time.
constexpr int FALLOFF_COLUMNS = 2048;

template <bool FALLOFF>
void drawMap(const MapTables& t, uint8_t* data, int stride, int width, int height, int firstRow, int endRow) {
    const float stepX = 1.0f / float(width), stepY = 1.0f / float(height);
    const float one = float(1 << FALLOFF_SHIFT);
    int32_t columnTerm[FALLOFF ? FALLOFF_COLUMNS : 1];
    for (int x0 = 0; x0 < width; x0 += FALLOFF_COLUMNS) {
        const int columns = std::min(FALLOFF_COLUMNS, width - x0);
        for (int i = 0; FALLOFF && i < columns; ++i) {
            float dx = (float(x0 + i) + 0.5f) * stepX - 0.5f;
            columnTerm[i] = int32_t(1.75f * dx * dx * one + 0.5f);
        }
        for (int y = firstRow; y < endRow; ++y) {
            uint8_t* p = data + ptrdiff_t(y) * stride + ptrdiff_t(x0) * 4;
            const float dy = (float(y) + 0.5f) * stepY - 0.5f;
            const int32_t rowFalloff = int32_t((1.0f - 1.75f * dy * dy) * one + 0.5f);
            for (int i = 0; i < columns; ++i, p += 4) {
                uint8_t r = p[0], g = p[1], b = p[2];
                int32_t red = t.part[0][0][r] + t.part[0][1][g] + t.part[0][2][b];
                int32_t green = t.part[1][0][r] + t.part[1][1][g] + t.part[1][2][b];
                int32_t blue = t.part[2][0][r] + t.part[2][1][g] + t.part[2][2][b];
                if (FALLOFF) {
                    // At least 1/8: the corners are at d^2 = 1/2.
                    const int64_t f = rowFalloff - columnTerm[i];
                    red = int32_t((red * f) >> FALLOFF_SHIFT);
                    green = int32_t((green * f) >> FALLOFF_SHIFT);
                    blue = int32_t((blue * f) >> FALLOFF_SHIFT);
                }
                p[0] = code(red + t.offset[0]);
                p[1] = code(green + t.offset[1]);
                p[2] = code(blue + t.offset[2]);
                p[3] = t.alpha[p[3]];
            }
        }
    }
}

struct RgbaJob {
    RgbaDraw* draw;
    int effect, pass;
    uint8_t* data;
    int stride;
};

bool readsNeighbours(int effect) {
    return effect == EFFECT_COMIC || effect == EFFECT_GOTHIC_NOIR || effect == EFFECT_PASTEL_SKETCH;
}

}  // namespace

CpuInput cpuInputOf(int effect) {
    if (effect == EFFECT_GRAY) return CpuInput::Planes;
    if (effect == EFFECT_OLD_TIME_PHOTO || effect == EFFECT_SAND_STONE || effect == EFFECT_RAINBOW ||
        effect == EFFECT_VIGNETTE || readsNeighbours(effect)) {
        return CpuInput::Rgba;
    }
    return tablesOf(effect) != nullptr ? CpuInput::Rgba : CpuInput::None;
}

// Beside the drawing thread: two cores fewer than the run may use, up to
// eight. The other stages are not all busy at once, so more threads than
// the cores they leave free measured faster: comic's scalar kernel at
// 1080p ran at 0.77 of the floor with five on 7 cores (0.75 with three),
// 0.68 with six on 8 (0.64 with four, 0.64 with eight); at 4K on 13
// cores, 16 frames a second with nine, 12 to 14 with three, 11 in GL.
int rgbaHelpers() {
    cpu_set_t allowed;
    int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    return std::clamp(cores - 2, 0, 8);
}

void RgbaDraw::open(const std::vector<int>& effects, const Overlays& overlays, int width, int height, int helpers) {
    mWidth = width;
    mHeight = height;
    auto drawn = [&](int effect) { return std::find(effects.begin(), effects.end(), effect) != effects.end(); };
    if (drawn(EFFECT_OLD_TIME_PHOTO)) fit(overlays.oldTimePhoto, width, height, 1, &mOldTime);
    if (drawn(EFFECT_SAND_STONE)) fit(overlays.sandStone, width, height, 1, &mSandStone);
    if (drawn(EFFECT_PASTEL_SKETCH)) fitPastel(overlays.pastelSketch, width, height);
    mAvx2 = rowsUseAvx2();
    mBands.start(helpers);
    // After the bands: a ring of rows for each.
    if (std::any_of(effects.begin(), effects.end(), readsNeighbours)) fitNeighbours(width, height);
    fitPositional(effects, width, height);
    tablesOf(EFFECT_SEPIA);  // every table built before the first frame
}

bool RgbaDraw::draws(int effect) const {
    if (effect == EFFECT_OLD_TIME_PHOTO) return !mOldTime.rgba.empty();
    if (effect == EFFECT_SAND_STONE) return !mSandStone.rgba.empty();
    if (effect == EFFECT_PASTEL_SKETCH) return !mPastelTexels.empty() && !mRing.empty();
    if (readsNeighbours(effect)) return !mRing.empty();
    if (effect == EFFECT_RAINBOW) return !mRainbow.empty();
    if (effect == EFFECT_VIGNETTE) return !mVignette.empty();
    return cpuInputOf(effect) == CpuInput::Rgba;
}

// The neighbour effects in two passes: first the luma of the rows above
// each band, which the band above draws over.
void RgbaDraw::draw(int effect, uint8_t* data, int stride) {
    for (int pass = readsNeighbours(effect) ? 0 : 1; pass < 2; ++pass) {
        const RgbaJob job = {this, effect, pass, data, stride};
        mBands.run(
            [](const void* context, int band, int firstRow, int endRow) {
                const RgbaJob& j = *static_cast<const RgbaJob*>(context);
                j.draw->drawRows(j.effect, j.pass, band, j.data, j.stride, firstRow, endRow);
            },
            &job, mHeight);
    }
}

void RgbaDraw::drawRows(int effect, int pass, int band, uint8_t* data, int stride, int firstRow, int endRow) {
    if (pass == 0) {
        const int shift = mRows[effect == EFFECT_PASTEL_SKETCH ? 1 : 0].shift;
        for (int row = std::max(0, firstRow + shift); row < firstRow; ++row) lumaRow(effect, data, stride, band, row);
    } else if (effect == EFFECT_COMIC) {
        drawPosterized<EFFECT_COMIC>(data, stride, band, firstRow, endRow);
    } else if (effect == EFFECT_GOTHIC_NOIR) {
        drawPosterized<EFFECT_GOTHIC_NOIR>(data, stride, band, firstRow, endRow);
    } else if (effect == EFFECT_PASTEL_SKETCH) {
        drawPosterized<EFFECT_PASTEL_SKETCH>(data, stride, band, firstRow, endRow);
    } else if (effect == EFFECT_OLD_TIME_PHOTO) {
        drawOldTime(data, stride, firstRow, endRow);
    } else if (effect == EFFECT_SAND_STONE) {
        drawSandStone(data, stride, firstRow, endRow);
    } else if (effect == EFFECT_RAINBOW) {
        drawRainbow(data, stride, firstRow, endRow);
    } else if (effect == EFFECT_VIGNETTE) {
        drawVignette(data, stride, firstRow, endRow);
    } else if (tablesOf(effect)->falloff) {
        drawMap<true>(*tablesOf(effect), data, stride, mWidth, mHeight, firstRow, endRow);
    } else {
        drawMap<false>(*tablesOf(effect), data, stride, mWidth, mHeight, firstRow, endRow);
    }
}
