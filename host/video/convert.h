// Colour conversion and turns on the CPU: the decoded planes to the upright
// RGBA image an effect draws on, and back to the encoder's planes, with
// swscale on the decoding and the encoding thread. On llvmpipe a GL pass at
// 1080p costs 5 to 15 ms of CPU where swscale takes 0.6 to RGBA, 4 back.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <string>

#include "host/video/stage.h"

// The display matrix (or an older demuxer's rotate tag), to the nearest
// quarter turn; describe() says it in words, empty when upright.
Orientation orientationOf(const AVStream* stream);
std::string describe(const Orientation& o);

// Unset properties as FFmpeg guesses them: BT.709 at HD sizes, BT.601 below,
// limited range.
Colour resolveColour(Colour colour, int width, int height);

// One plane of the source, turned and mirrored as o says, into the upright
// picture's plane.
void turnPlane(const uint8_t* source, int sourceStride, int sourceWidth, int sourceHeight, uint8_t* upright,
               int uprightStride, int bytesPerSample, const Orientation& o);

// One direction of conversion, its swscale context kept while the sizes and
// formats stay.
class Converter {
public:
    ~Converter() { sws_freeContext(mContext); }
    // Frame into target, in the target's format, with the YCbCr matrix and
    // range of colour on the YCbCr side (an RGB side is full range). It
    // scales to the target's size; with crop, only that much of the frame is
    // read instead, its right and bottom edge left out (odd sizes into 4:2:0).
    bool convert(const AVFrame* frame, const Colour& colour, AVFrame* target, bool crop);

private:
    SwsContext* mContext = nullptr;
    FramePool mPadded;  // for targets whose rows swscale's vector code cannot fill

    bool scale(const AVFrame* frame, int height, AVFrame* target);
};

// Frame to the upright picture in the pool's format: converted (and scaled
// to the pool's size, turned), the turn through the second pool. With share,
// a frame that needs none of it goes on as it is (a new reference); without,
// every picture is the pool's own, writable, its rows as the pool lays them.
class Uprighter {
public:
    bool init(const VideoShape& shape, AVPixelFormat format, int rowAlign, bool share);
    FramePtr upright(const AVFrame* frame, const Colour& colour);  // null when out of memory

private:
    Orientation mOrientation;
    bool mShare = false;
    FramePool mStored;   // converted, as stored; used only for a turn
    FramePool mUpright;
    Converter mConverter;
};
