// The effects drawn on the CPU instead of GL where GL is a software
// renderer: on llvmpipe a full-screen pass at 1080p costs more CPU than the
// encoder, the same formulas on the CPU a small part of it. On a GPU GL
// draws them, as on the phone.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <vector>

#include "host/library_start.h"
#include "host/video/row_bands.h"
#include "host/video/stage.h"

// Mesa's software renderers, by the GL_RENDERER string.
bool isSoftwareRenderer(const char* renderer);

// Whether the run draws its per-pixel effects on the CPU: forced is
// TAVFX_VIDEO_DRAW ("cpu" or "gl"), else the renderer decides.
bool drawsOnCpu(const char* renderer, const char* forced);

// Whether the kernels run the build of their rows for AVX2: where the CPU
// has it, unless TAVFX_VIDEO_ROWS is "baseline" (so that tests run both
// builds on one machine). Read as a run opens its kernels.
bool rowsUseAvx2();

// What an effect's CPU kernel works on; None: it has none, GL draws it.
enum class CpuInput { None, Rgba, Planes };
CpuInput cpuInputOf(int effect);

// Threads beside the drawing thread for the Rgba kernels, by the cores the
// run may use.
int rgbaHelpers();

// The Rgba kernels, in place on pictures of one size, their rows shared
// among a few threads. Old-time photo and sandstone lay their overlay over
// the picture: the one the library was started with, read as GL's nearest
// filtering reads it. Rainbow and vignette read tables of the position.
class RgbaDraw {
public:
    // Once, for the effects given, with that many threads beside the caller's.
    void open(const std::vector<int>& effects, const Overlays& overlays, int width, int height, int helpers);
    bool draws(int effect) const;  // a kernel, and the overlay it needs
    void draw(int effect, uint8_t* data, int stride);

private:
    struct Overlay {
        std::vector<uint8_t> rgba;  // empty: not handed in
        std::vector<int32_t> column, row;  // the byte offset each picture column reads, the row each picture row
        int stride = 0;
        const uint8_t* at(int x, int y) const { return rgba.data() + row[size_t(y)] * stride + column[size_t(x)]; }
    };
    Overlay mOldTime, mSandStone;
    // Rainbow's light of each pixel's R, G and B in 1/64 codes; vignette's
    // factor of each pixel in 1/32768ths. Worked out once: they depend on
    // the position alone.
    std::vector<int16_t> mRainbow;
    std::vector<uint16_t> mVignette;
    // Pastel sketch's 2 x 2 atlas: columns width to 2 width and rows height
    // to 2 height read the second tiles. Its texels are mPastelTexels.
    Overlay mPastel;
    // Where the neighbours of comic and gothic noir ([0]) and of pastel
    // sketch ([1]) lie, one way: between texels shift and shift + 1 from the
    // pixel, weight on the second.
    struct Neighbours {
        int shift = 0, last = 0;
        float weight = 0;
        void fit(float step, int size);
    };
    Neighbours mColumns[2], mRows[2];
    // Each band's last rows of luma and of luma blended with the left
    // neighbour's, a ring of mRingRows each: a row's before it is drawn
    // over, those above a band's first before any band draws.
    std::vector<float> mRing;
    int mRingRows = 0;
    std::vector<float> mRowScratch;  // each band's rows of a neighbour effect's output, and its texels
    std::vector<uint32_t> mPastelTexels;  // the atlas's texels as words: RGB from the lowest byte; empty: not handed in
    bool mAvx2 = false;  // the neighbour effects' rows as built for AVX2
    int mWidth = 0, mHeight = 0;
    RowBands mBands;

    // The overlay's texels each pixel of a tile of a tiles x tiles atlas reads.
    static void fit(const Image& image, int width, int height, int tiles, Overlay* overlay);
    void fitPastel(const Image& atlas, int width, int height);
    void fitNeighbours(int width, int height);
    void drawRows(int effect, int pass, int band, uint8_t* data, int stride, int firstRow, int endRow);
    float* ringRow(int band, int row, bool side);
    void lumaRow(int effect, const uint8_t* data, int stride, int band, int row);
    template <int EFFECT>
    void drawPosterized(uint8_t* data, int stride, int band, int firstRow, int endRow);
    void drawOldTime(uint8_t* data, int stride, int firstRow, int endRow) const;
    void drawSandStone(uint8_t* data, int stride, int firstRow, int endRow) const;
    void fitPositional(const std::vector<int>& effects, int width, int height);
    void drawRainbow(uint8_t* data, int stride, int firstRow, int endRow) const;
    void drawVignette(uint8_t* data, int stride, int firstRow, int endRow) const;
};

// GLSL's smoothstep, for the kernels that darken by position.
inline float smoothStep(float from, float to, float v) {
    const float t = std::clamp((v - from) / (to - from), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Planes kernels take 8-bit planar YCbCr; other formats go the RGBA way.
bool planesFitCpu(AVPixelFormat format);

// The Planes kernels, with their constants for the clip's colour: worked
// out again only when it or the width changes, never per frame.
class PlanesDraw {
public:
    // From picture (colour its matrix and range) into out, of the same
    // format and size, in outRange.
    void draw(int effect, const AVFrame* picture, const Colour& colour, AVColorRange outRange, AVFrame* out);

    // Gray in 1/64 steps of a code: R, G and B as the conversion to RGBA
    // gives them, clamped, then their luma and its code on the output, each
    // step a multiply and a shift so that a row is a loop of vectors.
    struct GrayScale {
        int32_t luma, lumaBias;             // a luma code, in 1/256 steps of the unit
        int32_t red, greenU, greenV, blue;  // a chroma code less 128, likewise
        int32_t out, outBias;               // the gray, to codes in 1/2^20 steps
    };

private:
    GrayScale mScale{};
    bool mAvx2 = false;
    std::vector<int32_t> mTerms;  // a chroma row's terms of R, G and B, one each a pixel
    int mTermStride = 0;
    AVColorSpace mMatrix = AVCOL_SPC_NB;
    AVColorRange mRange = AVCOL_RANGE_NB, mOutRange = AVCOL_RANGE_NB;

    void makeGray(AVColorSpace matrix, AVColorRange range, AVColorRange outRange, int width);
};
