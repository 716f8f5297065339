/*
 * Writes small video files for tests, with optional audio tracks and subtitles, through FFmpeg's
 * libraries. writeClip opens the encoders and streams, writes the header, then all the video,
 * audio and subtitles, then the trailer. Encoded packets go through Writer::drain, which moves
 * them from the encoder's time base to the stream's; subtitle text goes to the muxer directly. A
 * Writer owns everything that was opened, so writeClip can return false at any step and its
 * destructor cleans up.
 */
#include "tests/support/clips.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

// Frame k of the test clips: one flat colour, different for every frame.
Rgb colourOf(int k) {
    // Fits a byte for k from 0 to 29, where red ends at 223, green at 75 and blue at 127. At k =
    // 34 red would be 258, which is why paintFrame passes k % 30.
    return {20 + 7 * k, 220 - 5 * k, 40 + 3 * k};
}

namespace {

constexpr int AUDIO_RATE = 8000;

// Everything one clip holds, freed whatever went wrong.
struct Writer {
    AVFormatContext* out = nullptr;
    AVCodecContext* video = nullptr;
    std::vector<AVCodecContext*> audio;
    // The streams belong to out and are freed with it, so the destructor leaves them alone.
    std::vector<AVStream*> audioStreams;
    AVStream* videoStream = nullptr;
    AVStream* subtitleStream = nullptr;
    SwsContext* convert = nullptr;
    AVFrame* frame = nullptr;
    // The one packet that drain and writeSubtitles take turns with. The allocation can fail, which
    // writeClip checks before anything else uses it.
    AVPacket* packet = av_packet_alloc();

    ~Writer() {
        // The file is closed first because freeing the format context does not close it and would
        // lose the pointer. The free calls below accept null, so a half-opened Writer is fine too.
        if (out != nullptr && out->pb != nullptr) avio_closep(&out->pb);
        avformat_free_context(out);
        avcodec_free_context(&video);
        for (AVCodecContext*& context : audio) avcodec_free_context(&context);
        sws_freeContext(convert);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }

    // Video packets last until the next frame (the last as long as the one
    // before), else a player's edit list may hide the last frame.
    bool drain(AVCodecContext* context, AVStream* stream, const std::vector<int64_t>* pts = nullptr) {
        // Receiving stops when the encoder wants another frame, or at its end after a flush.
        // Neither is an error.
        while (avcodec_receive_packet(context, packet) == 0) {
            if (pts != nullptr) {
                // Packets can come out in decoding order, so the next frame is looked up by time;
                // pts must be ascending. With 0, 2, 5 the durations are 2 and 3, and the last
                // frame repeats 5 - 2 = 3. A lone frame gets 1.
                auto next = std::upper_bound(pts->begin(), pts->end(), packet->pts);
                packet->duration = next != pts->end()                    ? *next - packet->pts
                                   : pts->size() > 1 ? pts->back() - (*pts)[pts->size() - 2]
                                                     : 1;
            }
            // Must use the stream's time base as it is now: writing the header may have replaced
            // the one set when the stream was opened.
            av_packet_rescale_ts(packet, context->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // The muxer takes over the packet's data and leaves the packet blank, ready for the
            // next round.
            if (av_interleaved_write_frame(out, packet) < 0) return false;
        }
        return true;
    }

    bool openVideo(const ClipShape& shape) {
        const AVCodec* codec = avcodec_find_encoder(shape.codec);
        if (codec == nullptr) return false;
        video = avcodec_alloc_context3(codec);
        video->width = shape.width;
        video->height = shape.height;
        video->time_base = shape.timeBase;
        video->framerate = av_inv_q(shape.timeBase);
        video->pix_fmt = shape.pixelFormat;
        video->colorspace = shape.matrix;
        video->color_range = shape.range;
        video->color_primaries = shape.primaries;
        video->color_trc = shape.transfer;
        if (shape.codec == AV_CODEC_ID_H264) {
            // For 8-bit planes qp 0 makes x264 lossless, so a decoder gives back exactly the
            // planes that were sent. The ultrafast preset then costs only file size.
            av_opt_set(video->priv_data, "qp", "0", 0);
            av_opt_set(video->priv_data, "preset", "ultrafast", 0);
        }
        if (shape.codec == AV_CODEC_ID_HEVC) {
            av_opt_set(video->priv_data, "x265-params", "lossless=1:log-level=error", 0);
            av_opt_set(video->priv_data, "preset", "ultrafast", 0);
        }
        // Some containers keep the codec's headers in the file header, not in the packets. The
        // flag works only if set before the encoder is opened.
        if (out->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(video, codec, nullptr) < 0) return false;
        videoStream = avformat_new_stream(out, nullptr);
        // Copied after the open, since opening is what fills in the codec's header data.
        avcodec_parameters_from_context(videoStream->codecpar, video);
        videoStream->time_base = shape.timeBase;
        if (shape.displayMatrix) {
            auto* side = av_stream_new_side_data(videoStream, AV_PKT_DATA_DISPLAYMATRIX, sizeof shape.matrix3x3);
            if (side == nullptr) return false;
            memcpy(side, shape.matrix3x3, sizeof shape.matrix3x3);
        }
        return true;
    }

    bool openAudio(const ClipShape& shape) {
        for (AVCodecID id : shape.audio) {
            const AVCodec* audioCodec = avcodec_find_encoder(id);
            if (audioCodec == nullptr) return false;
            AVCodecContext* context = avcodec_alloc_context3(audioCodec);
            // Stored before anything below can fail, so that the destructor frees it.
            audio.push_back(context);
            // fillSamples writes interleaved S16 or float planes, so a codec listed in shape.audio
            // must have one of these as its first format.
            context->sample_fmt = audioCodec->sample_fmts[0];
            context->sample_rate = AUDIO_RATE;
            av_channel_layout_default(&context->ch_layout, shape.audioChannels);
            context->time_base = AVRational{1, AUDIO_RATE};
            if (out->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            if (avcodec_open2(context, audioCodec, nullptr) < 0) return false;
            AVStream* stream = avformat_new_stream(out, nullptr);
            avcodec_parameters_from_context(stream->codecpar, context);
            stream->time_base = context->time_base;
            for (const auto& [key, value] : shape.audioMetadata) {
                av_dict_set(&stream->metadata, key.c_str(), value.c_str(), 0);
            }
            audioStreams.push_back(stream);
        }
        return true;
    }

    void openSubtitles(const ClipShape& shape) {
        if (shape.subtitles.empty()) return;
        subtitleStream = avformat_new_stream(out, nullptr);
        // Subtitles have no encoder to copy parameters from, so the type and codec are filled in
        // by hand.
        subtitleStream->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
        subtitleStream->codecpar->codec_id = AV_CODEC_ID_SUBRIP;
        subtitleStream->time_base = AVRational{1, 1000};
    }

    // Frame k as RGBA rows, converted to the frame's planes, or painted
    // straight into them.
    void paintFrame(const ClipShape& shape, int k, std::vector<uint8_t>* rgba) {
        // paintYuv wins over paint, and paint over the flat colour. It fills the planes itself, so
        // the conversion is skipped.
        if (shape.paintYuv) {
            shape.paintYuv(k, frame);
            return;
        }
        for (int y = 0; y < shape.height; ++y) {
            for (int x = 0; x < shape.width; ++x) {
                Rgb c = shape.paint ? shape.paint(k, x, y) : colourOf(k % 30);
                // Four bytes a pixel, rows without padding: in a clip 4 wide, x = 1 and y = 2
                // start at (2 * 4 + 1) * 4 = 36.
                uint8_t* p = &(*rgba)[(size_t(y) * size_t(shape.width) + size_t(x)) * 4];
                p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b), p[3] = 255;
            }
        }
        const uint8_t* planes[1] = {rgba->data()};
        const int strides[1] = {shape.width * 4};
        sws_scale(convert, planes, strides, 0, shape.height, frame->data, frame->linesize);
    }

    bool writeVideo(const ClipShape& shape) {
        frame = av_frame_alloc();
        frame->format = shape.pixelFormat;
        frame->width = shape.width;
        frame->height = shape.height;
        if (av_frame_get_buffer(frame, 0) < 0) return false;
        // Source and destination have the same size, so only the pixel format changes.
        convert = sws_getContext(shape.width, shape.height, AV_PIX_FMT_RGBA, shape.width, shape.height,
                                 shape.pixelFormat, SWS_POINT, nullptr, nullptr, nullptr);
        if (convert == nullptr) return false;
        std::vector<int64_t> timestamps = shape.pts;
        if (timestamps.empty()) {
            // Without times of its own a clip counts up by one tick: start 5 and 3 frames give 5,
            // 6, 7.
            for (int k = 0; k < shape.frames; ++k) timestamps.push_back(shape.start + k);
        }
        std::vector<uint8_t> rgba(size_t(shape.width) * size_t(shape.height) * 4);
        for (int k = 0; k < shape.frames; ++k) {
            // The encoder may still hold the buffer of the frame before. This gives the frame a
            // new one in that case, so that painting does not change a picture waiting to be
            // encoded.
            av_frame_make_writable(frame);
            paintFrame(shape, k, &rgba);
            frame->pts = timestamps[size_t(k)];
            if (avcodec_send_frame(video, frame) < 0 || !drain(video, videoStream, &timestamps)) return false;
        }
        // A null frame tells the encoder that no more will come. Without it the packets it holds
        // back would be missing from the end of the clip.
        avcodec_send_frame(video, nullptr);
        return drain(video, videoStream, &timestamps);
    }

    // One chunk of audio stream a: a sine of its own on each channel,
    // interleaved S16 (PCM) or one float plane a channel (AAC).
    static void fillSamples(AVFrame* samples, size_t a, long at, int channels) {
        for (int c = 0; c < channels; ++c) {
            for (int i = 0; i < samples->nb_samples; ++i) {
                // at + i counts from the start of the track, so the wave runs on smoothly from
                // chunk to chunk. At 8000 samples a second, stream 0 has about 64 Hz on its first
                // channel and 127 Hz on its second.
                double v = 0.3 * sin(0.05 * double(at + i) * double(a + 1 + size_t(c)));
                if (samples->format == AV_SAMPLE_FMT_S16) {
                    // Channels alternate within a single plane: sample 2 of channel 1 in stereo is
                    // element 2 * 2 + 1 = 5.
                    reinterpret_cast<int16_t*>(samples->data[0])[i * channels + c] = int16_t(32767 * v);
                } else {
                    reinterpret_cast<float*>(samples->data[c])[i] = float(v);
                }
            }
        }
    }

    // Audio over the span of the video (or audioSeconds), from its start.
    bool writeAudio(const ClipShape& shape, int64_t first, double seconds) {
        // The first frame's time in samples, so that sound and picture start together: tick 30 at
        // 1/30 s is sample 8000.
        int64_t startSample = av_rescale_q(first, shape.timeBase, AVRational{1, AUDIO_RATE});
        for (size_t a = 0; a < audio.size(); ++a) {
            AVCodecContext* context = audio[a];
            // AAC dictates its frame size; PCM reports 0 and takes any, so 320 samples (40 ms) are
            // used.
            int chunk = context->frame_size > 0 ? context->frame_size : 320;
            long total = lround(seconds * AUDIO_RATE);
            AVFrame* samples = av_frame_alloc();
            samples->format = context->sample_fmt;
            samples->nb_samples = chunk;
            av_channel_layout_copy(&samples->ch_layout, &context->ch_layout);
            samples->sample_rate = AUDIO_RATE;
            av_frame_get_buffer(samples, 0);
            // Failures are kept here and not returned at once, so that samples is freed first.
            bool ok = true;
            // The last chunk is always a full one, so a track can run a little over: 400 samples
            // in chunks of 320 become 640.
            for (long at = 0; ok && at < total; at += chunk) {
                av_frame_make_writable(samples);
                fillSamples(samples, a, at, shape.audioChannels);
                samples->pts = startSample + at;
                ok = avcodec_send_frame(context, samples) >= 0 && drain(context, audioStreams[a]);
            }
            av_frame_free(&samples);
            avcodec_send_frame(context, nullptr);
            if (!ok || !drain(context, audioStreams[a])) return false;
        }
        return true;
    }

    // SubRip packets are the cue's text as it is, one a second from startMs.
    bool writeSubtitles(const ClipShape& shape, int64_t startMs) {
        // Without subtitles the loop does not run, so the null subtitleStream is never read.
        for (size_t i = 0; i < shape.subtitles.size(); ++i) {
            const std::string& text = shape.subtitles[i];
            if (av_new_packet(packet, int(text.size())) < 0) return false;
            memcpy(packet->data, text.data(), text.size());
            packet->pts = packet->dts =
                av_rescale_q(startMs + 1000 * int64_t(i), AVRational{1, 1000}, subtitleStream->time_base);
            // A cue shows for 800 ms, which leaves a gap of 200 ms before the next.
            packet->duration = av_rescale_q(800, AVRational{1, 1000}, subtitleStream->time_base);
            packet->stream_index = subtitleStream->index;
            if (av_interleaved_write_frame(out, packet) < 0) return false;
        }
        return true;
    }
};

}  // namespace

bool writeClip(const std::string& path, const ClipShape& shape) {
    av_log_set_level(AV_LOG_QUIET);
    // writeVideo reads one time for each frame, so a list of any other length is refused before a
    // file is made.
    if (!shape.pts.empty() && shape.pts.size() != size_t(shape.frames)) return false;
    Writer w;
    // With null, libavformat picks the container from the path's extension.
    const char* container = shape.container.empty() ? nullptr : shape.container.c_str();
    if (w.packet == nullptr || avformat_alloc_output_context2(&w.out, nullptr, container, path.c_str()) < 0) {
        return false;
    }
    if (!w.openVideo(shape)) return false;
    for (const auto& [key, value] : shape.metadata) av_dict_set(&w.out->metadata, key.c_str(), value.c_str(), 0);
    if (!w.openAudio(shape)) return false;
    w.openSubtitles(shape);
    // QuickTime's mdta keys (com.apple.quicktime.*) are written only when asked.
    AVDictionary* settings = nullptr;
    av_dict_set(&settings, "movflags", shape.moovFirst ? "use_metadata_tags+faststart" : "use_metadata_tags", 0);
    bool opened = avio_open(&w.out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
                  avformat_write_header(w.out, &settings) >= 0;
    // Freed before the result is looked at, as the muxer leaves the options it did not use in it.
    av_dict_free(&settings);
    if (!opened) return false;
    if (!w.writeVideo(shape)) return false;
    int64_t first = shape.pts.empty() ? shape.start : shape.pts.front();
    // One tick after the last frame starts. Start 10 with 30 frames ends at 40, so at 1/30 s a
    // tick the audio lasts one second.
    int64_t end = shape.pts.empty() ? shape.start + shape.frames : shape.pts.back() + 1;
    double seconds = shape.audioSeconds > 0 ? shape.audioSeconds : double(end - first) * av_q2d(shape.timeBase);
    // Written after the whole video, yet the file is interleaved: the muxer holds packets back and
    // sorts them by time.
    if (!w.writeAudio(shape, first, seconds)) return false;
    if (!w.writeSubtitles(shape, av_rescale_q(first, shape.timeBase, AVRational{1, 1000}))) return false;
    return av_write_trailer(w.out) >= 0;
}

bool writeClip(const std::string& path, int width, int height, int frames, int audioPackets) {
    ClipShape shape;
    shape.width = width;
    shape.height = height;
    shape.frames = frames;
    shape.container = "matroska";
    if (audioPackets > 0) {
        shape.audio = {AV_CODEC_ID_PCM_S16LE};
        // 320 is writeAudio's chunk for PCM, so this gives exactly audioPackets packets: 3 make
        // 0.12 s, which is 960 samples in three chunks.
        shape.audioSeconds = audioPackets * 320.0 / AUDIO_RATE;
    }
    return writeClip(path, shape);
}
