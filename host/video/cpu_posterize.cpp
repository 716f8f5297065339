// Comic, gothic noir and pastel sketch on the CPU: the luma of the pixel and
// of neighbours to the left and above (0.002 texture units away, 0.001 for
// pastel sketch), read with linear filtering as GL reads the camera image,
// then quantised into flat steps. A neighbour lies a fixed fraction of a
// texel away, so each neighbour is a fixed blend of the luma of the rows
// just worked out. Each row is a few loops over arrays that the compiler
// turns into vectors; on x86-64 they are built a second time for AVX2,
// picked at run time.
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

// floor(LEVELS * v) / LEVELS for v in 0..1, as the shaders divide.
template <int LEVELS>
inline float stepOf(float v) {
    return float(int(float(LEVELS) * v)) / float(LEVELS);
}

// What a row of a neighbour effect reads and writes: its pixels, its luma
// and its luma blended with the left neighbour's, those of the rows above
// and below its upper neighbour (weight g on below), and scratch: the
// output's R, G and B before they become codes, and for pastel sketch the
// weight of each pixel's colour and the texel of the atlas it reads.
struct PosterizeRow {
    uint8_t* pixels;
    int width;
    const float *luma, *side, *lumaAbove, *sideAbove, *lumaBelow, *sideBelow;
    float g;
    float dy, stepX;  // gothic noir's vignette
    const uint32_t* texels;  // pastel sketch's atlas: R, G and B of each texel from the lowest byte
    int32_t atlasTop, atlasBottom;  // the byte offsets of its rows of tiles A and B, of C and D
    const int32_t *columnLeft, *columnRight;  // those of its columns of tiles A and C, of B and D
    float* scratch;  // POSTERIZE_SCRATCH rows of width
};

constexpr int POSTERIZE_SCRATCH = 7;

[[gnu::always_inline]] inline void lumaAndSide(const uint8_t* __restrict p, int width, int shift, float f,
                                               float* __restrict luma, float* __restrict side) {
    for (int x = 0; x < width; ++x) {
        luma[x] = 0.299f * unit(p[4 * x]) + 0.587f * unit(p[4 * x + 1]) + 0.114f * unit(p[4 * x + 2]);
    }
    // Left of -shift the neighbour is clamped to the first column.
    const int first = std::min(-shift, width), last = width - 1;
    for (int x = 0; x < first; ++x) {
        const int left = std::clamp(x + shift, 0, last), right = std::clamp(x + shift + 1, 0, last);
        side[x] = (1 - f) * luma[left] + f * luma[right];
    }
    for (int x = first; x < width; ++x) side[x] = (1 - f) * luma[x + shift] + f * luma[x + shift + 1];
}

// Pastel sketch's tile of the pixel's band (D, C, B, A, and A for the
// brightest) and the weight of its colour against the tile's. Texels are
// whole words, so that their loads are part of a loop of vectors.
[[gnu::always_inline]] inline void pastelTiles(int width, const float* __restrict luma,
                                               const uint32_t* __restrict texels, int32_t top, int32_t bottom,
                                               const int32_t* __restrict left, const int32_t* __restrict right,
                                               float* __restrict weight, float* __restrict red,
                                               float* __restrict green, float* __restrict blue) {
    for (int x = 0; x < width; ++x) {
        const int index = int(4.99f * luma[x]);
        const int32_t column = ((index == 0) | (index == 2)) ? right[x] : left[x];
        const uint32_t texel = texels[((index <= 1 ? bottom : top) + column) / 4];
        weight[x] = PASTEL_WT_COLOR[index];
        red[x] = unit(uint8_t(texel));
        green[x] = unit(uint8_t(texel >> 8));
        blue[x] = unit(uint8_t(texel >> 16));
    }
}

// Scratch rows of a row of a neighbour effect.
struct Scratch {
    float *red, *green, *blue;  // the output before it becomes codes
    float *weight, *tileRed, *tileGreen, *tileBlue;  // pastel sketch's
};

// The output in float, unclamped: apart from the codes written back, so
// that each loop is simple enough to become vectors. Every array a
// parameter of its own: the compiler takes their restrict from there.
template <int EFFECT>
[[gnu::always_inline]] inline void posterizeFloats(int width, const uint8_t* __restrict p,
                                                   const float* __restrict luma, const float* __restrict sides,
                                                   const float* __restrict lumaAbove,
                                                   const float* __restrict sideAbove,
                                                   const float* __restrict lumaBelow,
                                                   const float* __restrict sideBelow, float g, float dy, float stepX,
                                                   const float* __restrict weights, const float* __restrict tileRed,
                                                   const float* __restrict tileGreen,
                                                   const float* __restrict tileBlue, float* __restrict outRed,
                                                   float* __restrict outGreen, float* __restrict outBlue) {
    for (int x = 0; x < width; ++x) {
        const float own = luma[x], side = sides[x];
        const float up = (1 - g) * lumaAbove[x] + g * lumaBelow[x];
        const float diagonal = (1 - g) * sideAbove[x] + g * sideBelow[x];
        const float gx = ((diagonal - up) + (side - own)) / 2, gy = ((diagonal - side) + (up - own)) / 2;
        const float edge2 = gx * gx + gy * gy;  // the edge strength squared
        const float mean = (own + diagonal + up + side) / 4;
        if constexpr (EFFECT == EFFECT_COMIC) {
            // Chroma at 80 % around the quantised luma, lifted and toned by
            // a grey of 0.738; edges black.
            const float r = unit(p[4 * x]), gr = unit(p[4 * x + 1]), b = unit(p[4 * x + 2]);
            const float u = (-0.147f * r - 0.28886f * gr + 0.436f * b) * 0.8f;
            const float v = (0.615f * r - 0.515f * gr - 0.1f * b) * 0.8f;
            const float wrinkle = fabsf(side - mean);
            const float level = std::max(stepOf<6>(mean) - 6.0f * wrinkle, 0.0f);
            const float tone = 0.299f * 0.738f + 0.587f * 0.738f + 0.114f * 0.738f;
            const float yq = (level + tone / 4.0f) * tone;
            const float keep = edge2 <= 0.08f * 0.08f ? 1.0f : 0.0f;
            outRed[x] = (yq + 1.14f * v) * keep;
            outGreen[x] = (yq - 0.39f * u - 0.58f * v) * keep;
            outBlue[x] = (yq + 2.0f * u) * keep;
        } else if constexpr (EFFECT == EFFECT_PASTEL_SKETCH) {
            // The luma in five bands from 0.1, chroma kept, blended with the
            // band's tile; edges black.
            const float r = unit(p[4 * x]), gr = unit(p[4 * x + 1]), b = unit(p[4 * x + 2]);
            const float u = -0.147f * r - 0.28886f * gr + 0.436f * b;
            const float v = 0.615f * r - 0.515f * gr - 0.1f * b;
            const float ex = side - own, ey = up - own;
            const float keep = ex * ex + ey * ey <= 0.05f * 0.05f ? 1.0f : 0.0f;
            const float level = 0.1f + float(int(4.99f * own)) / 5.0f;
            const float weight = weights[x];
            outRed[x] = (weight * (level + 1.14f * v) + (1 - weight) * tileRed[x]) * keep;
            outGreen[x] = (weight * (level - 0.39f * u - 0.58f * v) + (1 - weight) * tileGreen[x]) * keep;
            outBlue[x] = (weight * (level + 2.0f * u) + (1 - weight) * tileBlue[x]) * keep;
        } else {
            // Five grey levels at 70 % contrast, edges dark grey, and a
            // vignette from the centre.
            const float keep = edge2 <= 0.07f * 0.07f ? 1.0f : 0.0f;
            const float level = std::min(stepOf<5>(mean), 1.0f) * keep;
            const float dx = (float(x) + 0.5f) * stepX - 0.5f;
            outRed[x] = ((level - 0.5f) * 0.7f + 0.4f) * (1.0f - smoothStep(0.2f, 0.9f, sqrtf(dx * dx + dy * dy)));
        }
    }
}

// The codes into the pixels, the alpha written back as it was: whole pixels
// stored, a vector of them at a time.
[[gnu::always_inline]] inline void writeCodes(int width, const float* __restrict red, const float* __restrict green,
                                              const float* __restrict blue, uint8_t* __restrict p) {
    for (int x = 0; x < width; ++x) {
        const uint8_t alpha = p[4 * x + 3];
        p[4 * x] = toCode(red[x]);
        p[4 * x + 1] = toCode(green[x]);
        p[4 * x + 2] = toCode(blue[x]);
        p[4 * x + 3] = alpha;
    }
}

template <int EFFECT>
[[gnu::always_inline]] inline void posterizeRow(const PosterizeRow& row) {
    const int width = row.width;
    float* at = row.scratch;
    const Scratch s = {at, at + width, at + 2 * width, at + 3 * width, at + 4 * width, at + 5 * width, at + 6 * width};
    if constexpr (EFFECT == EFFECT_PASTEL_SKETCH) {
        pastelTiles(width, row.luma, row.texels, row.atlasTop, row.atlasBottom, row.columnLeft, row.columnRight,
                    s.weight, s.tileRed, s.tileGreen, s.tileBlue);
    }
    posterizeFloats<EFFECT>(width, row.pixels, row.luma, row.side, row.lumaAbove, row.sideAbove, row.lumaBelow,
                            row.sideBelow, row.g, row.dy, row.stepX, s.weight, s.tileRed, s.tileGreen, s.tileBlue,
                            s.red, s.green, s.blue);
    // Gothic noir's grey in all three.
    const bool grey = EFFECT == EFFECT_GOTHIC_NOIR;
    writeCodes(width, s.red, grey ? s.red : s.green, grey ? s.red : s.blue, row.pixels);
}

struct RowKernels {
    void (*lumaAndSide)(const uint8_t*, int, int, float, float*, float*);
    void (*comic)(const PosterizeRow&);
    void (*gothicNoir)(const PosterizeRow&);
    void (*pastelSketch)(const PosterizeRow&);
};

void lumaAndSideBaseline(const uint8_t* p, int width, int shift, float f, float* luma, float* side) {
    lumaAndSide(p, width, shift, f, luma, side);
}
void comicBaseline(const PosterizeRow& row) { posterizeRow<EFFECT_COMIC>(row); }
void gothicNoirBaseline(const PosterizeRow& row) { posterizeRow<EFFECT_GOTHIC_NOIR>(row); }
void pastelSketchBaseline(const PosterizeRow& row) { posterizeRow<EFFECT_PASTEL_SKETCH>(row); }

#if defined(__x86_64__)
[[gnu::target("avx2")]] void lumaAndSideAvx2(const uint8_t* p, int width, int shift, float f, float* luma,
                                             float* side) {
    lumaAndSide(p, width, shift, f, luma, side);
}
[[gnu::target("avx2")]] void comicAvx2(const PosterizeRow& row) { posterizeRow<EFFECT_COMIC>(row); }
[[gnu::target("avx2")]] void gothicNoirAvx2(const PosterizeRow& row) { posterizeRow<EFFECT_GOTHIC_NOIR>(row); }
[[gnu::target("avx2")]] void pastelSketchAvx2(const PosterizeRow& row) { posterizeRow<EFFECT_PASTEL_SKETCH>(row); }
#endif

const RowKernels& rowKernels([[maybe_unused]] bool avx2) {
    static constexpr RowKernels baseline = {lumaAndSideBaseline, comicBaseline, gothicNoirBaseline, pastelSketchBaseline};
#if defined(__x86_64__)
    static constexpr RowKernels avx2Build = {lumaAndSideAvx2, comicAvx2, gothicNoirAvx2, pastelSketchAvx2};
    if (avx2) return avx2Build;
#endif
    return baseline;
}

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
    mRowScratch.assign(size_t(mBands.bands()) * POSTERIZE_SCRATCH * size_t(width), 0.0f);
}

// The rows read the atlas as words; its bytes are not kept beside them.
void RgbaDraw::fitPastel(const Image& atlas, int width, int height) {
    fit(atlas, width, height, 2, &mPastel);
    mPastelTexels.resize(mPastel.rgba.size() / 4);
    for (size_t i = 0; i < mPastelTexels.size(); ++i) {
        const uint8_t* texel = &mPastel.rgba[4 * i];
        mPastelTexels[i] = uint32_t(texel[0]) | uint32_t(texel[1]) << 8 | uint32_t(texel[2]) << 16;
    }
    std::vector<uint8_t>().swap(mPastel.rgba);
}

float* RgbaDraw::ringRow(int band, int row, bool side) {
    return mRing.data() + ((size_t(band) * 2 + side) * size_t(mRingRows) + size_t(row % mRingRows)) * size_t(mWidth);
}

// A row's luma into the band's ring, and its blend with the left neighbour's.
void RgbaDraw::lumaRow(int effect, const uint8_t* data, int stride, int band, int row) {
    const Neighbours& columns = mColumns[neighboursOf(effect)];
    rowKernels(mAvx2).lumaAndSide(data + ptrdiff_t(row) * stride, mWidth, columns.shift, columns.weight,
                                  ringRow(band, row, false), ringRow(band, row, true));
}

template <int EFFECT>
void RgbaDraw::drawPosterized(uint8_t* data, int stride, int band, int firstRow, int endRow) {
    const Neighbours& rows = mRows[neighboursOf(EFFECT)];
    const RowKernels& kernels = rowKernels(mAvx2);
    void (*drawRow)(const PosterizeRow&) = EFFECT == EFFECT_COMIC           ? kernels.comic
                                           : EFFECT == EFFECT_PASTEL_SKETCH ? kernels.pastelSketch
                                                                            : kernels.gothicNoir;
    const float stepY = 1.0f / float(mHeight);
    const bool pastel = EFFECT == EFFECT_PASTEL_SKETCH;
    for (int y = firstRow; y < endRow; ++y) {
        lumaRow(EFFECT, data, stride, band, y);
        const int above = std::clamp(y + rows.shift, 0, rows.last), below = std::clamp(y + rows.shift + 1, 0, rows.last);
        const PosterizeRow row = {
            data + ptrdiff_t(y) * stride,
            mWidth,
            ringRow(band, y, false),
            ringRow(band, y, true),
            ringRow(band, above, false),
            ringRow(band, above, true),
            ringRow(band, below, false),
            ringRow(band, below, true),
            rows.weight,
            (float(y) + 0.5f) * stepY - 0.5f,
            1.0f / float(mWidth),
            mPastelTexels.data(),
            pastel ? mPastel.row[size_t(y)] * mPastel.stride : 0,
            pastel ? mPastel.row[size_t(y + mHeight)] * mPastel.stride : 0,
            pastel ? mPastel.column.data() : nullptr,
            pastel ? mPastel.column.data() + mWidth : nullptr,
            mRowScratch.data() + size_t(band) * POSTERIZE_SCRATCH * size_t(mWidth),
        };
        drawRow(row);
    }
}

template void RgbaDraw::drawPosterized<EFFECT_COMIC>(uint8_t*, int, int, int, int);
template void RgbaDraw::drawPosterized<EFFECT_GOTHIC_NOIR>(uint8_t*, int, int, int, int);
template void RgbaDraw::drawPosterized<EFFECT_PASTEL_SKETCH>(uint8_t*, int, int, int, int);
