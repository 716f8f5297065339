// Encode and output: the container the output's name asks for (or MPEG-TS
// on standard output), the video encoder with the user's codec, quality and
// preset, and the muxer, which the reading and the encoding thread share.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/image_io.h"
#include "host/video/input.h"
#include "host/video/stage.h"
#include "host/video/video.h"

struct Output {
    std::string path;
    Failure* failure = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* encoder = nullptr;
    AVStream* video = nullptr;
    PendingOutput pending{"", "", -1, false};
    bool pendingOpen = false;  // a temporary file to rename or remove
    std::mutex muxing;
    std::map<int64_t, int64_t> durations;  // pts to duration of frames inside the encoder

    ~Output();
    bool fail(const std::string& message) { return failure->set(message); }
};

// The container and the video encoder, its stream added; the output side of
// *shape (encoded size, colour) filled in, changes said in *notes.
bool createOutput(Output* output, const VideoOptions& options, const Input& input, VideoShape* shape,
                  std::vector<std::string>* notes);

// With every stream added: the file opened and the header written.
bool startOutput(Output* output, const Input& input);

// One packet into the muxer, from either thread.
bool writePacket(Output* output, AVPacket* packet);

// A frame (null: the end) into the encoder, and what comes out into the muxer.
bool encodeFrame(Output* output, AVFrame* frame, AVPacket* scratch);

// The trailer written and the file put in place.
bool closeOutput(Output* output);

// The encoder's planes for a source format: its chroma layout and depth (10
// bits at most) where the codec takes them, else 8 bits, else 4:2:0, each
// change said in *notes. AV_PIX_FMT_NONE when it takes no planar YUV.
AVPixelFormat choosePixelFormat(const AVCodec* codec, AVPixelFormat source, const Orientation& orientation,
                                std::vector<std::string>* notes);

// What a container can carry; MPEG-TS lists nothing to ask.
bool containerHolds(const AVOutputFormat* format, AVCodecID id);
