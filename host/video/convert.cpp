/*
 * Brings a decoded frame into an upright picture of a wanted pixel format in two stages: swscale
 * converts and scales it, then a plain copy of samples turns or mirrors each plane. An Orientation
 * steers the second stage; the ones made here hold -1 or 1 in either a and d or b and c, and 0 in
 * the other pair. Uprighter decides which stages a frame needs and takes its pictures from two
 * pools, so init() must succeed before upright() is called. Converter keeps its context and a
 * padded picture between calls, so one instance must not serve two threads at once.
 */
#include "host/video/convert.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

Orientation orientationOf(const AVStream* stream) {
    double m[4] = {1, 0, 0, 1};  // a b c d
    size_t size = 0;
    const uint8_t* side = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // Side data shorter than nine 32-bit values is passed over, and the rotate tag is tried
    // instead. With neither, m stays the identity and the picture counts as upright.
    if (side != nullptr && size >= 9 * sizeof(int32_t)) {
        int32_t matrix[9];
        memcpy(matrix, side, sizeof matrix);
        // The turn sits in the upper left 2x2 of a row-major 3x3 matrix, so entries 2 and 5 to 8
        // are skipped. These four are 16.16 fixed point: 65536 becomes 1.0.
        const int index[4] = {0, 1, 3, 4};
        for (int i = 0; i < 4; ++i) m[i] = matrix[index[i]] / 65536.0;
    } else if (const AVDictionaryEntry* tag = av_dict_get(stream->metadata, "rotate", nullptr, 0)) {
        double radians = atof(tag->value) * M_PI / 180.0;  // clockwise degrees
        m[0] = m[3] = cos(radians);
        m[1] = sin(radians);
        m[2] = -sin(radians);
    }
    auto sign = [](double v) { return v < 0 ? -1 : 1; };
    // The larger of the two entries decides, since the cosine of 90 degrees comes out near 6e-17
    // and not as zero. A tag of 90 gives m = {0, 1, -1, 0} and so Orientation{0, 1, -1, 0}; a tie
    // at 45 degrees goes to the unswapped form.
    if (fabs(m[0]) >= fabs(m[1])) return Orientation{sign(m[0]), 0, 0, sign(m[3])};
    return Orientation{0, sign(m[1]), sign(m[2]), 0};
}

std::string describe(const Orientation& o) {
    // M is a clockwise turn, mirrored left to right afterwards when its
    // determinant is -1.
    bool mirrored = o.a * o.d - o.b * o.c < 0;
    // Mirroring left to right negates a and c but leaves b alone, so only a needs its sign back
    // before the angle is read. {1, 0, 0, -1} has determinant -1 and cosine -1: turned 180 degrees
    // clockwise and mirrored.
    int cosine = mirrored ? -o.a : o.a;
    int degrees = cosine == 1 ? 0 : cosine == -1 ? 180 : o.b == 1 ? 90 : 270;
    std::string text = degrees == 0 ? "" : "turned " + std::to_string(degrees) + " degrees clockwise";
    if (mirrored) text += std::string(text.empty() ? "" : " and ") + "mirrored";
    return text;
}

static bool isHd(int width, int height) { return width >= 1280 || height > 576; }

// The order matters: primaries are derived from the settled matrix, and transfer from the settled
// primaries. With all unset, 1920x1080 gets BT.709 three times, while 720x576 is not above the HD
// limit and gets SMPTE 170M.
Colour resolveColour(Colour colour, int width, int height) {
    bool hd = isHd(width, height);
    // An RGB matrix counts as unset too, because the result has to describe YCbCr planes.
    if (colour.matrix == AVCOL_SPC_UNSPECIFIED || colour.matrix == AVCOL_SPC_RGB ||
        colour.matrix == AVCOL_SPC_RESERVED) {
        colour.matrix = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    }
    if (colour.range == AVCOL_RANGE_UNSPECIFIED) colour.range = AVCOL_RANGE_MPEG;
    if (colour.primaries == AVCOL_PRI_UNSPECIFIED) {
        colour.primaries = colour.matrix == AVCOL_SPC_BT709        ? AVCOL_PRI_BT709
                           : colour.matrix == AVCOL_SPC_BT470BG    ? AVCOL_PRI_BT470BG
                           : colour.matrix == AVCOL_SPC_BT2020_NCL ? AVCOL_PRI_BT2020
                                                                   : AVCOL_PRI_SMPTE170M;
    }
    if (colour.transfer == AVCOL_TRC_UNSPECIFIED) {
        colour.transfer = colour.primaries == AVCOL_PRI_BT709    ? AVCOL_TRC_BT709
                          : colour.primaries == AVCOL_PRI_BT2020 ? AVCOL_TRC_BT709
                                                                 : AVCOL_TRC_SMPTE170M;
    }
    return colour;
}

// Upright (x, y) shows source (sx, sy): without a swap sx follows x and sy
// follows y, each reversed where M says -1; with one, sx follows y and sy x.
template <typename Sample>
static void turnSamples(const uint8_t* source, int sourceStride, int sourceWidth, int sourceHeight, uint8_t* upright,
                        int uprightStride, const Orientation& o) {
    int width = swapsAxes(o) ? sourceHeight : sourceWidth;
    int height = swapsAxes(o) ? sourceWidth : sourceHeight;
    constexpr int TILE = 32;  // a transpose in tiles keeps both sides in the cache
    for (int y0 = 0; y0 < height; y0 += TILE) {
        for (int x0 = 0; x0 < width; x0 += TILE) {
            for (int y = y0; y < y0 + TILE && y < height; ++y) {
                auto* out = reinterpret_cast<Sample*>(upright + ptrdiff_t(y) * uprightStride);
                for (int x = x0; x < x0 + TILE && x < width; ++x) {
                    int sx, sy;
                    if (!swapsAxes(o)) {
                        sx = o.a > 0 ? x : sourceWidth - 1 - x;
                        sy = o.d > 0 ? y : sourceHeight - 1 - y;
                    } else {
                        sx = o.b > 0 ? y : sourceWidth - 1 - y;
                        sy = o.c > 0 ? x : sourceHeight - 1 - x;
                    }
                    // The offsets are widened before multiplying, so large planes do not overflow
                    // an int and a negative stride works. Copying bytes means the source needs no
                    // alignment to the sample size.
                    memcpy(&out[x], source + ptrdiff_t(sy) * sourceStride + ptrdiff_t(sx) * ptrdiff_t(sizeof(Sample)),
                           sizeof(Sample));
                }
            }
        }
    }
}

// Samples are moved whole and never interpreted, so only their size selects the code. Callers pass
// 1, 2 or 4; whatever is not 1 or 2 is moved as 4 bytes.
void turnPlane(const uint8_t* source, int sourceStride, int sourceWidth, int sourceHeight, uint8_t* upright,
               int uprightStride, int bytesPerSample, const Orientation& o) {
    switch (bytesPerSample) {
        case 1: return turnSamples<uint8_t>(source, sourceStride, sourceWidth, sourceHeight, upright, uprightStride, o);
        case 2: return turnSamples<uint16_t>(source, sourceStride, sourceWidth, sourceHeight, upright, uprightStride, o);
        default: return turnSamples<uint32_t>(source, sourceStride, sourceWidth, sourceHeight, upright, uprightStride, o);
    }
}

static bool isRgb(AVPixelFormat format) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    return desc != nullptr && ((desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) || desc->nb_components < 3);
}

bool Converter::convert(const AVFrame* frame, const Colour& colour, AVFrame* target, bool crop) {
    auto from = static_cast<AVPixelFormat>(frame->format);
    auto to = static_cast<AVPixelFormat>(target->format);
    // With crop the source size is taken to be the target's, so nothing scales and reading starts
    // at the top left. The frame must then be at least as large as the target.
    int width = crop ? target->width : frame->width;
    int height = crop ? target->height : frame->height;
    bool scaled = width != target->width || height != target->height;
    // Bicubic where the picture scales, as ffmpeg's scale filter; else the
    // chroma alone is filtered, bilinear, and from full-width chroma into
    // subsampled planes. Measured at 1080p: 0.6 ms to RGBA and 4.2 ms back
    // (SWS_ACCURATE_RND: 6 ms to RGBA, without its vector code).
    int flags = scaled ? SWS_BICUBIC : SWS_BILINEAR | (isRgb(from) ? SWS_FULL_CHR_H_INP : 0);
    SwsContext* before = mContext;
    // The call hands back the same context while its parameters match, and otherwise frees it and
    // makes a new one. The old pointer must therefore be overwritten, even by null; the next call
    // then starts afresh.
    mContext = sws_getCachedContext(mContext, width, height, from, target->width, target->height, to, flags, nullptr,
                                    nullptr, nullptr);
    if (mContext == nullptr) return false;
    // The matrix of the YCbCr side; grey and palette formats count as RGB.
    const int* coefficients = sws_getCoefficients(int(colour.matrix));
    int yuvFull = colour.range == AVCOL_RANGE_JPEG;
    int* inverse = nullptr;
    int* table = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    sws_getColorspaceDetails(mContext, &inverse, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation);
    int wantSrc = isRgb(from) ? 1 : yuvFull, wantDst = isRgb(to) ? 1 : yuvFull;
    // A kept context still has the colour settings of the previous frame, so they are compared as
    // well as the pointer. One matrix is enough to compare, since both sides are set to the same
    // coefficients.
    if (mContext != before || srcRange != wantSrc || dstRange != wantDst ||
        memcmp(inverse, coefficients, 4 * sizeof(int)) != 0) {
        // Brightness 0 with contrast and saturation of 1 << 16, which is 1.0 in 16.16, leaves the
        // picture's levels alone.
        sws_setColorspaceDetails(mContext, coefficients, wantSrc, coefficients, wantDst, 0, 1 << 16, 1 << 16);
    }
    return scale(frame, height, target);
}

bool Converter::scale(const AVFrame* frame, int height, AVFrame* target) {
    // swscale's x86 code from YCbCr to RGB writes rows in blocks of 8
    // pixels, and where a tight row has no room for the last block it stops
    // short: rows of 322 pixels kept their last 2 as they were, of 1076
    // their last 4. Such pictures are filled in rows of whole 64 bytes and
    // copied.
    if (target->linesize[0] % 64 == 0 || target->width % 8 == 0) {
        return sws_scale(mContext, frame->data, frame->linesize, 0, height, target->data, target->linesize) > 0;
    }
    auto format = static_cast<AVPixelFormat>(target->format);
    // The pool is set up again only when format or size changes, so a steady stream reuses its
    // pictures.
    if ((mPadded.format() != format || mPadded.width() != target->width || mPadded.height() != target->height) &&
        !mPadded.init(format, target->width, target->height, 64)) {
        return false;
    }
    FramePtr padded = mPadded.get();
    if (padded == nullptr || sws_scale(mContext, frame->data, frame->linesize, 0, height, padded->data,
                                       padded->linesize) <= 0) {
        return false;
    }
    av_image_copy(target->data, target->linesize, const_cast<const uint8_t**>(padded->data), padded->linesize, format,
                  target->width, target->height);
    return true;
}

bool Uprighter::init(const VideoShape& shape, AVPixelFormat format, int rowAlign, bool share) {
    mOrientation = shape.orientation;
    mShare = share;
    // The second pool is set up only for a turn, which is why upright() must not consult mStored
    // when the orientation is upright.
    return mUpright.init(format, shape.uprightWidth, shape.uprightHeight, rowAlign) &&
           (isUpright(mOrientation) || mStored.init(format, shape.sourceWidth, shape.sourceHeight, rowAlign));
}

FramePtr Uprighter::upright(const AVFrame* frame, const Colour& colour) {
    // Declared out here because from may point into it until the last plane is turned.
    FramePtr stored;
    const AVFrame* from = frame;
    bool same = frame->format == mUpright.format() &&
                frame->width == (isUpright(mOrientation) ? mUpright.width() : mStored.width()) &&
                frame->height == (isUpright(mOrientation) ? mUpright.height() : mStored.height());
    if (same && mShare && isUpright(mOrientation)) {
        FramePtr ref(av_frame_alloc());
        return ref != nullptr && av_frame_ref(ref.get(), frame) >= 0 ? std::move(ref) : nullptr;
    }
    // A frame that needs a turn but already matches mStored skips this block and is turned
    // straight from its own planes, without an intermediate copy.
    if (!same || isUpright(mOrientation)) {  // converted, or copied into the pool
        stored = isUpright(mOrientation) ? mUpright.get() : mStored.get();
        if (stored == nullptr || !mConverter.convert(frame, colour, stored.get(), false)) return nullptr;
        if (isUpright(mOrientation)) return stored;
        from = stored.get();
    }
    FramePtr upright = mUpright.get();
    if (upright == nullptr) return nullptr;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(mUpright.format());
    for (int p = 0; p < 4 && upright->data[p] != nullptr; ++p) {
        bool chroma = p == 1 || p == 2;
        // Rounded up, so an odd size keeps its last chroma sample: a width of 1079 in 4:2:0 gives
        // 540. Planes 0 and 3, luma and alpha, keep the full size.
        int width = chroma ? AV_CEIL_RSHIFT(from->width, desc->log2_chroma_w) : from->width;
        int height = chroma ? AV_CEIL_RSHIFT(from->height, desc->log2_chroma_h) : from->height;
        // A packed format moves whole pixels, 4 bytes for RGBA. In a planar one the first
        // component's step serves for each plane, so the planes must share one sample size: 1 byte
        // in yuv420p, 2 in its 10-bit form.
        int bytes = desc->flags & AV_PIX_FMT_FLAG_PLANAR ? desc->comp[0].step : av_get_padded_bits_per_pixel(desc) / 8;
        turnPlane(from->data[p], from->linesize[p], width, height, upright->data[p], upright->linesize[p], bytes,
                  mOrientation);
    }
    return upright;
}
