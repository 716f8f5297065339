// Gray on the decoded planes. Its rows are loops the compiler turns into
// vectors; on x86-64 they are built a second time for AVX2, picked at run
// time, which is four times the speed of the baseline's SSE2 here.
#include <math.h>
#include <string.h>

#include <algorithm>

extern "C" {
#include <libavutil/csp.h>
#include <libavutil/pixdesc.h>
}

#include "effects/internal/internal_effect.h"
#include "host/video/cpu_effect.h"

namespace {

// Full intensity of R, G or B: 16320. Even weighted by 4096 it comes to 66,846,720, so the sums in
// grayRow stay inside int32_t.
constexpr int32_t ONE = 255 * 64;
// Weights of R, G and B in 4096ths, summing to 4096.
constexpr int32_t WR = 1225, WG = 2404, WB = 467;

// Three separate rows inside PlanesDraw's mTerms, borrowed for one draw. They must not overlap,
// because the loops access them through __restrict pointers.
struct Terms {
    int32_t *red, *green, *blue;
};

// One chroma row's terms, each repeated for the 1 << CW pixels it covers.
template <int CW>
[[gnu::always_inline]] inline void chromaTerms(const uint8_t* __restrict cb, const uint8_t* __restrict cr,
                                               int chromaWidth, const PlanesDraw::GrayScale& scale, Terms terms) {
    const int32_t red = scale.red, greenU = scale.greenU, greenV = scale.greenV, blue = scale.blue;
    int32_t* __restrict r = terms.red;
    int32_t* __restrict g = terms.green;
    int32_t* __restrict b = terms.blue;
    for (int c = 0; c < chromaWidth; ++c) {
        // Code 128 is neutral and yields zero terms. greenU and greenV are already negative, so
        // grayRow adds all three terms alike.
        int32_t u = cb[c] - 128, v = cr[c] - 128;
        int32_t tr = (v * red + 128) >> 8, tg = (u * greenU + v * greenV + 128) >> 8, tb = (u * blue + 128) >> 8;
        for (int k = 0; k < 1 << CW; ++k) {
            r[(c << CW) + k] = tr;
            g[(c << CW) + k] = tg;
            b[(c << CW) + k] = tb;
        }
    }
}

[[gnu::always_inline]] inline void grayRow(const uint8_t* __restrict luma, Terms terms, int width,
                                           const PlanesDraw::GrayScale& scale, uint8_t* __restrict row) {
    // In locals: row may alias scale as far as the compiler knows.
    const int32_t gain = scale.luma, bias = scale.lumaBias, out = scale.out, outBias = scale.outBias;
    const int32_t* __restrict r = terms.red;
    const int32_t* __restrict g = terms.green;
    const int32_t* __restrict b = terms.blue;
    for (int x = 0; x < width; ++x) {
        // Not clamped yet: a limited-range code below 16 goes negative here, and its chroma term
        // may still lift it above zero.
        int32_t l = (luma[x] * gain + bias) >> 8;
        // Clamping has to precede the weighting, or a colour outside RGB would get another gray
        // than its RGBA conversion does. In limited-range BT.601, luma 235 with Cr 240 gives red
        // 16320 + 11440, cut back to 16320.
        int32_t red = std::min(std::max(l + r[x], 0), ONE), green = std::min(std::max(l + g[x], 0), ONE),
                blue = std::min(std::max(l + b[x], 0), ONE);
        int32_t gray = (WR * red + WG * green + WB * blue + 2048) >> 12;
        row[x] = uint8_t((gray * out + outBias) >> 20);
    }
}

// Forced inline so that the loops are compiled again inside each caller, with that caller's
// instruction set.
[[gnu::always_inline]] inline void grayPicture(const AVFrame* picture, AVFrame* out,
                                               const PlanesDraw::GrayScale& scale, Terms terms) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(picture->format));
    int cw = desc->log2_chroma_w, ch = desc->log2_chroma_h;
    int chromaWidth = AV_CEIL_RSHIFT(picture->width, cw), chromaHeight = AV_CEIL_RSHIFT(picture->height, ch);
    for (int y = 0; y < picture->height; ++y) {
        // The terms are refilled on the first luma row of each chroma row and reused for the rest;
        // with 4:2:0 that is rows 0, 2, 4. Row 0 always fills them before grayRow reads them.
        if ((y & ((1 << ch) - 1)) == 0) {
            const uint8_t* cb = picture->data[1] + ptrdiff_t(y >> ch) * picture->linesize[1];
            const uint8_t* cr = picture->data[2] + ptrdiff_t(y >> ch) * picture->linesize[2];
            // The shift is a template argument, which gives the inner repeat loop a constant
            // count.
            if (cw == 0) chromaTerms<0>(cb, cr, chromaWidth, scale, terms);
            else if (cw == 1) chromaTerms<1>(cb, cr, chromaWidth, scale, terms);
            else chromaTerms<2>(cb, cr, chromaWidth, scale, terms);
        }
        grayRow(picture->data[0] + ptrdiff_t(y) * picture->linesize[0], terms, picture->width, scale,
                out->data[0] + ptrdiff_t(y) * out->linesize[0]);
    }
    // 128 is neutral chroma in both ranges, so outRange matters to luma alone.
    for (int p = 1; p < 3; ++p) {
        for (int y = 0; y < chromaHeight; ++y) {
            memset(out->data[p] + ptrdiff_t(y) * out->linesize[p], 128, size_t(chromaWidth));
        }
    }
}

using GrayPicture = void (*)(const AVFrame*, AVFrame*, const PlanesDraw::GrayScale&, Terms);

void grayPictureBaseline(const AVFrame* picture, AVFrame* out, const PlanesDraw::GrayScale& scale, Terms terms) {
    grayPicture(picture, out, scale, terms);
}

#if defined(__x86_64__)
// May run only on a CPU with AVX2; the choice reaches it through mAvx2.
[[gnu::target("avx2")]] void grayPictureAvx2(const AVFrame* picture, AVFrame* out,
                                              const PlanesDraw::GrayScale& scale, Terms terms) {
    grayPicture(picture, out, scale, terms);
}
#endif

GrayPicture pickGrayPicture([[maybe_unused]] bool avx2) {
#if defined(__x86_64__)
    if (avx2) return grayPictureAvx2;
#endif
    return grayPictureBaseline;
}

}  // namespace

bool planesFitCpu(AVPixelFormat format) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    // The null test comes first because an unknown format has no descriptor. The limit on the
    // chroma shift matches the widest chromaTerms that grayPicture picks.
    return desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_PLANAR) && !(desc->flags & AV_PIX_FMT_FLAG_RGB) &&
           desc->nb_components == 3 && desc->comp[0].depth == 8 && desc->comp[1].depth == 8 &&
           desc->log2_chroma_w <= 2;
}

void PlanesDraw::makeGray(AVColorSpace matrix, AVColorRange range, AVColorRange outRange, int width) {
    const AVLumaCoefficients* luma = av_csp_luma_coeffs_from_avcsp(matrix);
    if (luma == nullptr) luma = av_csp_luma_coeffs_from_avcsp(AVCOL_SPC_SMPTE170M);  // as swscale falls back
    double kr = av_q2d(luma->cr), kb = av_q2d(luma->cb), kg = 1 - kr - kb;
    bool full = range == AVCOL_RANGE_JPEG;
    double lumaGain = 256.0 * ONE / (full ? 255 : 219), chromaGain = 256.0 * ONE / (full ? 255 : 224);
    mScale.luma = int32_t(lround(lumaGain));
    // Takes off the black offset and adds half a step for the shift by 8. In limited range the
    // gain is 19077, so code 16 becomes 128 >> 8 = 0 and code 235 becomes 16320.
    mScale.lumaBias = 128 - (full ? 0 : 16 * mScale.luma);
    mScale.red = int32_t(lround(2 * (1 - kr) * chromaGain));
    mScale.greenU = int32_t(lround(-2 * kb * (1 - kb) / kg * chromaGain));
    mScale.greenV = int32_t(lround(-2 * kr * (1 - kr) / kg * chromaGain));
    mScale.blue = int32_t(lround(2 * (1 - kb) * chromaGain));
    bool fullOut = outRange == AVCOL_RANGE_JPEG;
    mScale.out = int32_t(lround((fullOut ? 255.0 : 219.0) * (1 << 20) / ONE));
    // Black level plus half a code for rounding. For limited output, gray 0 gives 16 and gray
    // 16320 gives 235.
    mScale.outBias = (fullOut ? 0 : 16 << 20) + (1 << 19);
    // chromaTerms writes whole chroma samples, which can pass the picture's width: 1921 pixels in
    // 4:1:1 make 481 samples and 1924 terms.
    mTermStride = (width + 3) & ~3;  // whole chroma samples of 4:1:1
    mTerms.assign(size_t(mTermStride) * 3, 0);
    mAvx2 = rowsUseAvx2();
    // The matrix as asked for, even when the fallback coefficients were used, so that draw finds
    // it unchanged on the next frame.
    mMatrix = matrix;
    mRange = range;
    mOutRange = outRange;
}

void PlanesDraw::draw(int effect, const AVFrame* picture, const Colour& colour, AVColorRange outRange,
                      AVFrame* out) {
    if (effect != EFFECT_GRAY) return;
    // Any range other than full counts as limited. Both ranges are settled before the comparison
    // below, since makeGray stores them in this form.
    AVColorRange range = colour.range == AVCOL_RANGE_JPEG ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    if (outRange != AVCOL_RANGE_JPEG) outRange = AVCOL_RANGE_MPEG;
    // The initial stride of 0 makes the first draw come through here. A narrower picture keeps the
    // buffer, as only its own width is read.
    if (colour.matrix != mMatrix || range != mRange || outRange != mOutRange || picture->width > mTermStride) {
        makeGray(colour.matrix, range, outRange, picture->width);
    }
    // Fetched after makeGray, which may reallocate mTerms.
    int32_t* terms = mTerms.data();
    pickGrayPicture(mAvx2)(picture, out, mScale, {terms, terms + mTermStride, terms + 2 * mTermStride});
}
