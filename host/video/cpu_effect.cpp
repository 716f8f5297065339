#include "host/video/cpu_effect.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

extern "C" {
#include <libavutil/csp.h>
#include <libavutil/pixdesc.h>
}

#include "effects/internal/internal_effect.h"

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

namespace {

// The effects that are an affine map of the pixel's own colour, each channel
// clamped to 0..1, as their shaders compute it.
struct Affine {
    int effect;
    float rgb[3][4];  // output channel: weights of r, g, b and an offset
    float alpha[2];   // scale and offset of the alpha
};

const Affine AFFINES[] = {
    {EFFECT_SEPIA, {{0.393f, 0.769f, 0.189f, 0}, {0.349f, 0.686f, 0.168f, 0}, {0.272f, 0.536f, 0.131f, 0}}, {1, 0}},
    {EFFECT_COLOR_FADE,
     {{1 - 0.00351f * 64, 0, 0, 0.8125f * 64 / 256}, {0, 1 - 0.002075f * 64, 0, 0.40625f * 64 / 256},
      {0, 0, 1 - 0.004547f * 64, 0.5625f * 64 / 256}},
     {0, 1}},
    {EFFECT_NASHVILLE, {{0.7f, 0, 0, 0.078f}, {0, 0.7f, 0, 0.114f}, {0, 0, 0.7f, 0.204f}}, {0.7f, 0.3f}},
};

// Fixed point, 14 bits of fraction: a code's share of each output channel,
// summed and rounded to the nearest code as GL's conversion to unorm8 does.
constexpr int SHIFT = 14;

struct AffineTables {
    int32_t part[3][3][256];  // [out][in][code]
    int32_t offset[3];        // with the rounding half
    uint8_t alpha[256];
};

AffineTables makeTables(const Affine& a) {
    AffineTables t;
    for (int out = 0; out < 3; ++out) {
        for (int in = 0; in < 3; ++in) {
            for (int v = 0; v < 256; ++v) t.part[out][in][v] = int32_t(lround(a.rgb[out][in] * v * (1 << SHIFT)));
        }
        t.offset[out] = int32_t(lround(a.rgb[out][3] * 255 * (1 << SHIFT))) + (1 << (SHIFT - 1));
    }
    for (int v = 0; v < 256; ++v) {
        t.alpha[v] = uint8_t(lround(fmin(1.0, fmax(0.0, a.alpha[0] * v / 255.0 + a.alpha[1])) * 255));
    }
    return t;
}

const AffineTables* tablesOf(int effect) {
    // Built once, before any frame: the frame path allocates nothing.
    static const AffineTables tables[] = {makeTables(AFFINES[0]), makeTables(AFFINES[1]), makeTables(AFFINES[2])};
    for (size_t i = 0; i < sizeof AFFINES / sizeof AFFINES[0]; ++i) {
        if (AFFINES[i].effect == effect) return &tables[i];
    }
    return nullptr;
}

inline uint8_t code(int32_t fixed) {
    int32_t v = fixed >> SHIFT;
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

CpuInput cpuInputOf(int effect) {
    if (effect == EFFECT_GRAY) return CpuInput::Planes;
    return tablesOf(effect) != nullptr ? CpuInput::Rgba : CpuInput::None;
}

void drawRgbaOnCpu(int effect, uint8_t* data, int stride, int width, int height) {
    const AffineTables& t = *tablesOf(effect);
    for (int y = 0; y < height; ++y) {
        uint8_t* p = data + ptrdiff_t(y) * stride;
        for (int x = 0; x < width; ++x, p += 4) {
            uint8_t r = p[0], g = p[1], b = p[2];
            p[0] = code(t.part[0][0][r] + t.part[0][1][g] + t.part[0][2][b] + t.offset[0]);
            p[1] = code(t.part[1][0][r] + t.part[1][1][g] + t.part[1][2][b] + t.offset[1]);
            p[2] = code(t.part[2][0][r] + t.part[2][1][g] + t.part[2][2][b] + t.offset[2]);
            p[3] = t.alpha[p[3]];
        }
    }
}

bool planesFitCpu(AVPixelFormat format) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    return desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_PLANAR) && !(desc->flags & AV_PIX_FMT_FLAG_RGB) &&
           desc->nb_components == 3 && desc->comp[0].depth == 8 && desc->comp[1].depth == 8;
}

void PlanesDraw::makeGray(AVColorSpace matrix, AVColorRange range, AVColorRange outRange) {
    const AVLumaCoefficients* luma = av_csp_luma_coeffs_from_avcsp(matrix);
    if (luma == nullptr) luma = av_csp_luma_coeffs_from_avcsp(AVCOL_SPC_SMPTE170M);  // as swscale falls back
    double kr = av_q2d(luma->cr), kb = av_q2d(luma->cb), kg = 1 - kr - kb;
    bool full = range == AVCOL_RANGE_JPEG;
    for (int v = 0; v < 256; ++v) {
        double y = full ? v / 255.0 : (v - 16) / 219.0;
        double c = full ? (v - 128) / 255.0 : (v - 128) / 224.0;
        mY[v] = int32_t(lround(y * ONE));
        mRed[v] = int32_t(lround(2 * (1 - kr) * c * ONE));
        mGreenU[v] = int32_t(lround(-2 * kb * (1 - kb) / kg * c * ONE));
        mGreenV[v] = int32_t(lround(-2 * kr * (1 - kr) / kg * c * ONE));
        mBlue[v] = int32_t(lround(2 * (1 - kb) * c * ONE));
    }
    bool fullOut = outRange == AVCOL_RANGE_JPEG;
    for (int g = 0; g <= ONE; ++g) mOut[g] = uint8_t(lround(fullOut ? g / 64.0 : 16 + 219.0 * g / ONE));
    mMatrix = matrix;
    mRange = range;
    mOutRange = outRange;
}

void PlanesDraw::drawGray(const AVFrame* picture, AVFrame* out) const {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(picture->format));
    int cw = desc->log2_chroma_w, ch = desc->log2_chroma_h;
    auto unit = [](int32_t v) { return v < 0 ? 0 : v > ONE ? ONE : v; };
    // Weights of R, G and B in 4096ths, summing to 4096.
    constexpr int32_t WR = 1225, WG = 2404, WB = 467;
    for (int y = 0; y < picture->height; ++y) {
        const uint8_t* luma = picture->data[0] + ptrdiff_t(y) * picture->linesize[0];
        const uint8_t* cb = picture->data[1] + ptrdiff_t(y >> ch) * picture->linesize[1];
        const uint8_t* cr = picture->data[2] + ptrdiff_t(y >> ch) * picture->linesize[2];
        uint8_t* row = out->data[0] + ptrdiff_t(y) * out->linesize[0];
        auto gray = [&](int32_t l, int32_t red, int32_t green, int32_t blue) {
            return mOut[(WR * unit(l + red) + WG * unit(l + green) + WB * unit(l + blue) + 2048) >> 12];
        };
        // The chroma's terms once for the pixels that share its sample; the
        // pairs of 4:2:0 and 4:2:2 without an inner loop.
        int x = 0;
        if (cw == 1) {
            for (int c = 0; x + 1 < picture->width; ++c, x += 2) {
                int32_t red = mRed[cr[c]], green = mGreenU[cb[c]] + mGreenV[cr[c]], blue = mBlue[cb[c]];
                row[x] = gray(mY[luma[x]], red, green, blue);
                row[x + 1] = gray(mY[luma[x + 1]], red, green, blue);
            }
        }
        for (; x < picture->width; ++x) {
            int c = x >> cw;
            row[x] = gray(mY[luma[x]], mRed[cr[c]], mGreenU[cb[c]] + mGreenV[cr[c]], mBlue[cb[c]]);
        }
    }
    int chromaWidth = AV_CEIL_RSHIFT(picture->width, cw), chromaHeight = AV_CEIL_RSHIFT(picture->height, ch);
    for (int p = 1; p < 3; ++p) {
        for (int y = 0; y < chromaHeight; ++y) {
            memset(out->data[p] + ptrdiff_t(y) * out->linesize[p], 128, size_t(chromaWidth));
        }
    }
}

void PlanesDraw::draw(int effect, const AVFrame* picture, const Colour& colour, AVColorRange outRange,
                      AVFrame* out) {
    if (effect != EFFECT_GRAY) return;
    AVColorRange range = colour.range == AVCOL_RANGE_JPEG ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    if (outRange != AVCOL_RANGE_JPEG) outRange = AVCOL_RANGE_MPEG;
    if (colour.matrix != mMatrix || range != mRange || outRange != mOutRange) makeGray(colour.matrix, range, outRange);
    drawGray(picture, out);
}
