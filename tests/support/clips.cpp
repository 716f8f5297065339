#include "tests/support/clips.h"

#include <math.h>

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswscale/swscale.h>
}

// Frame k of the test clips: one flat colour, different for every frame.
Rgb colourOf(int k) {
    return {20 + 7 * k, 220 - 5 * k, 40 + 3 * k};
}

// A clip of flat frames in FFV1 (lossless), with a PCM audio track of
// `audioPackets` packets when asked, in Matroska.
bool writeClip(const std::string& path, int width, int height, int frames, int audioPackets) {
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "matroska", path.c_str()) < 0) return false;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    if (codec == nullptr) return false;
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    encoder->width = width;
    encoder->height = height;
    encoder->time_base = AVRational{1, 25};
    encoder->framerate = AVRational{25, 1};
    encoder->pix_fmt = codec->pix_fmts[0];
    if (out->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(encoder, codec, nullptr) < 0) return false;
    AVStream* video = avformat_new_stream(out, nullptr);
    avcodec_parameters_from_context(video->codecpar, encoder);
    video->time_base = encoder->time_base;

    AVCodecContext* audioEncoder = nullptr;
    AVStream* audio = nullptr;
    if (audioPackets > 0) {
        const AVCodec* pcm = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
        audioEncoder = avcodec_alloc_context3(pcm);
        audioEncoder->sample_fmt = AV_SAMPLE_FMT_S16;
        audioEncoder->sample_rate = 8000;
        av_channel_layout_default(&audioEncoder->ch_layout, 1);
        audioEncoder->time_base = AVRational{1, 8000};
        if (avcodec_open2(audioEncoder, pcm, nullptr) < 0) return false;
        audio = avformat_new_stream(out, nullptr);
        avcodec_parameters_from_context(audio->codecpar, audioEncoder);
        audio->time_base = audioEncoder->time_base;
    }
    if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(out, nullptr) < 0) return false;

    SwsContext* convert = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, encoder->pix_fmt, SWS_POINT,
                                         nullptr, nullptr, nullptr);
    AVFrame* frame = av_frame_alloc();
    frame->format = encoder->pix_fmt;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    auto drain = [&](AVCodecContext* context, AVStream* stream) {
        while (avcodec_receive_packet(context, packet) == 0) {
            av_packet_rescale_ts(packet, context->time_base, stream->time_base);
            packet->stream_index = stream->index;
            av_interleaved_write_frame(out, packet);
        }
    };
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
    for (int k = 0; k < frames; ++k) {
        Rgb c = colourOf(k % 30);
        for (size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = uint8_t(c.r);
            rgba[i + 1] = uint8_t(c.g);
            rgba[i + 2] = uint8_t(c.b);
            rgba[i + 3] = 255;
        }
        av_frame_make_writable(frame);
        const uint8_t* planes[1] = {rgba.data()};
        const int strides[1] = {width * 4};
        sws_scale(convert, planes, strides, 0, height, frame->data, frame->linesize);
        frame->pts = k;
        avcodec_send_frame(encoder, frame);
        drain(encoder, video);
    }
    avcodec_send_frame(encoder, nullptr);
    drain(encoder, video);
    if (audioEncoder != nullptr) {
        AVFrame* samples = av_frame_alloc();
        samples->format = AV_SAMPLE_FMT_S16;
        samples->nb_samples = 320;
        av_channel_layout_copy(&samples->ch_layout, &audioEncoder->ch_layout);
        samples->sample_rate = 8000;
        av_frame_get_buffer(samples, 0);
        for (int p = 0; p < audioPackets; ++p) {
            av_frame_make_writable(samples);
            auto* data = reinterpret_cast<int16_t*>(samples->data[0]);
            for (int i = 0; i < 320; ++i) data[i] = int16_t(1000 * sin(0.05 * (p * 320 + i)));
            samples->pts = p * 320;
            avcodec_send_frame(audioEncoder, samples);
            drain(audioEncoder, audio);
        }
        avcodec_send_frame(audioEncoder, nullptr);
        drain(audioEncoder, audio);
        av_frame_free(&samples);
        avcodec_free_context(&audioEncoder);
    }
    av_write_trailer(out);
    avio_closep(&out->pb);
    av_packet_free(&packet);
    av_frame_free(&frame);
    sws_freeContext(convert);
    avcodec_free_context(&encoder);
    avformat_free_context(out);
    return true;
}

