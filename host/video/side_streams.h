// The streams beside the video: every audio and subtitle stream the
// container can hold is copied; audio and text subtitles it cannot hold are
// re-encoded to its own codec. Handled on the reading thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include "host/video/input.h"
#include "host/video/output.h"

struct SideStream {
    AVStream* in = nullptr;
    AVStream* out = nullptr;
    AVCodecContext* decoder = nullptr;  // set when re-encoding
    AVCodecContext* encoder = nullptr;
    SwrContext* resampler = nullptr;    // audio only
    AVAudioFifo* fifo = nullptr;
    int64_t nextPts = AV_NOPTS_VALUE;  // of the next encoded frame, in the encoder's time base

    ~SideStream();
};

class SideStreams {
public:
    SideStreams(const Input& input, Output* output) : mInput(input), mOutput(output) {}
    ~SideStreams() { av_packet_free(&mScratch); }
    // Adds the output streams; noAudio leaves the audio out.
    bool open(bool noAudio, std::vector<std::string>* notes);
    // A packet of another stream than the video; false on failure.
    bool take(AVPacket* packet);
    // At the end: what the audio encoders still hold.
    bool flush();

private:
    bool openAudioEncoder(SideStream* side, std::vector<std::string>* notes);
    bool openSubtitleEncoder(SideStream* side, std::vector<std::string>* notes);
    void chooseChannels(SideStream* side, const AVCodec* codec, std::vector<std::string>* notes);
    bool encodeAudio(SideStream* side, AVFrame* frame);
    bool feedAudio(SideStream* side, bool last);
    bool resample(SideStream* side, const AVFrame* frame);
    bool reencode(SideStream* side, AVPacket* in);
    bool reencodeSubtitle(SideStream* side, const AVPacket* in);
    bool fail(const std::string& message) { return mOutput->fail(message); }

    const Input& mInput;
    Output* mOutput;
    std::vector<std::unique_ptr<SideStream>> mSides;  // by input stream index, null when skipped
    AVPacket* mScratch = nullptr;  // for what re-encoding makes
};
