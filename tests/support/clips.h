// Clips made by code for the video tests and the benchmark: by default flat
// frames of a colour that changes every frame, losslessly encoded (FFV1,
// Matroska); ClipShape shapes them like a phone's.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <stdint.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct Rgb {
    int r, g, b;
};

// Frame k of the test clips.
Rgb colourOf(int k);

struct ClipShape {
    int width = 64;
    int height = 48;
    int frames = 25;
    AVCodecID codec = AV_CODEC_ID_FFV1;     // H.264 (qp 0) and HEVC are lossless
    AVPixelFormat pixelFormat = AV_PIX_FMT_YUV420P;
    std::string container;                  // muxer name; empty: from the file name
    bool moovFirst = false;                 // MP4 and MOV: the index before the samples, as a phone writes it
    AVRational timeBase{1, 25};
    std::vector<int64_t> pts;               // frame timestamps in timeBase; empty: start, start + 1, ...
    int64_t start = 0;
    // Each frame's picture, as RGBA rows (converted with BT.601 limited range)
    // or, when paintYuv is set, written straight into the frame's planes.
    std::function<Rgb(int frame, int x, int y)> paint;
    std::function<void(int frame, AVFrame* planes)> paintYuv;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;  // tags only
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    bool displayMatrix = false;
    int32_t matrix3x3[9] = {};
    std::vector<AVCodecID> audio;            // one stream each: PCM S16 or AAC at 8 kHz
    int audioChannels = 1;
    double audioSeconds = 0;                 // from the video's start; 0: as long as the video
    std::vector<std::string> subtitles;      // SubRip cues, one a second from the start
    std::vector<std::pair<std::string, std::string>> metadata;       // the container's
    std::vector<std::pair<std::string, std::string>> audioMetadata;  // each audio stream's
};

// False when FFmpeg cannot make it.
bool writeClip(const std::string& path, const ClipShape& shape);

// A clip of `frames` flat frames at 25 fps in FFV1 and Matroska, with a PCM
// audio track of `audioPackets` packets of 40 ms when asked.
bool writeClip(const std::string& path, int width, int height, int frames, int audioPackets);
