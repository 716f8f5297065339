/*
 * Puts error codes and sizes into words, and hands out video frames backed by pooled buffers.
 * FramePool::init() works out row lengths and plane offsets once; get() then points a new frame
 * into a pooled buffer by that layout. init() must have succeeded before get() is called.
 */
#include "host/video/stage.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/macros.h>
}

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::string sizeText(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

bool FramePool::init(AVPixelFormat format, int width, int height, int rowAlign) {
    av_buffer_pool_uninit(&mPool);
    mFormat = format;
    mWidth = width;
    mHeight = height;
    if (av_image_fill_linesizes(mLinesize, format, width) < 0) return false;
    ptrdiff_t linesizes[4];
    // Unused planes have length 0, which rounding keeps and get() turns into a null plane pointer.
    // FFALIGN needs rowAlign to be a power of two.
    for (int p = 0; p < 4; ++p) linesizes[p] = mLinesize[p] = FFALIGN(mLinesize[p], rowAlign);
    size_t sizes[4] = {};
    if (av_image_fill_plane_sizes(sizes, format, height, linesizes) < 0) return false;
    size_t total = 0;
    for (int p = 0; p < 4; ++p) {
        mOffset[p] = total;
        total += FFALIGN(sizes[p], 64);  // each plane starts aligned for swscale's vector code
    }
    mPool = av_buffer_pool_init(total, nullptr);
    return mPool != nullptr;
}

FramePtr FramePool::get() {
    FramePtr frame(av_frame_alloc());
    if (frame == nullptr) return nullptr;
    // The buffer returns to the pool when its last reference goes.
    frame->buf[0] = av_buffer_pool_get(mPool);
    if (frame->buf[0] == nullptr) return nullptr;
    frame->format = mFormat;
    frame->width = mWidth;
    frame->height = mHeight;
    for (int p = 0; p < 4; ++p) {
        frame->linesize[p] = mLinesize[p];
        frame->data[p] = mLinesize[p] != 0 ? frame->buf[0]->data + mOffset[p] : nullptr;
    }
    return frame;
}
