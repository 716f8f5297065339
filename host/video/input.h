// Input and decode: the clip opened (a regular file, or standard input),
// its video stream's decoder, and what the other stages need to know of it.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <string>
#include <vector>

#include "host/video/stage.h"

struct Input {
    std::string path;
    int fd = -1;
    bool pipe = false;  // standard input that cannot seek
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVStream* video = nullptr;
    AVRational rate{25, 1};
    long expectedFrames = 0;  // 0: unknown

    ~Input();
};

// Opens the clip and its decoder and fills in the source side of *shape
// (size, orientation, colour); the turn goes into *notes. Frames must fit a
// GL texture of the current context when drawn. False with the failure set.
bool openInput(Input* input, bool drawn, VideoShape* shape, std::vector<std::string>* notes, Failure* failure);

// What a read error from a pipe most likely means (an MP4 whose index is
// at its end cannot be read in one pass); empty for a file.
std::string pipeHint(const Input& input);

// Timestamps as the frames come out of the decoder: each is sent on one
// frame behind, with its duration the time to the next (the last keeps its
// own or the one before's); missing or repeated times are filled in.
class FrameTimes {
public:
    FrameTimes(AVRational rate, AVRational timeBase) : mRate(rate), mTimeBase(timeBase) {}
    // Takes frame (null at the end) and gives the one before it, timed, or null.
    FramePtr next(FramePtr frame);

private:
    AVRational mRate, mTimeBase;
    FramePtr mHeld;
    int64_t mLastPts = AV_NOPTS_VALUE;
    int64_t mLastDuration = 0;
};
