#include "host/video.h"

#include <stdio.h>
#include <unistd.h>

#include <chrono>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "host/effect_render.h"
#include "host/egl_context.h"
#include "host/image_io.h"
#include "render/frame.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Everything one run holds, given back in one place whatever went wrong.
struct Run {
    AVFormatContext* input = nullptr;
    AVFormatContext* output = nullptr;
    AVCodecContext* decoder = nullptr;
    AVCodecContext* encoder = nullptr;
    SwsContext* toRgba = nullptr;
    SwsContext* fromRgba = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* decoded = nullptr;
    AVFrame* encoded = nullptr;
    GLuint camera = 0;
    RenderTarget target;
    PendingOutput pending{"", "", -1};
    bool pendingOpen = false;

    ~Run() {
        if (output != nullptr) {
            if (output->pb != nullptr && !(output->oformat->flags & AVFMT_NOFILE)) avio_closep(&output->pb);
            avformat_free_context(output);
        }
        if (pendingOpen) abandonOutput(&pending);
        avformat_close_input(&input);
        avcodec_free_context(&decoder);
        avcodec_free_context(&encoder);
        sws_freeContext(toRgba);
        sws_freeContext(fromRgba);
        av_packet_free(&packet);
        av_frame_free(&decoded);
        av_frame_free(&encoded);
        if (target.framebuffer != 0) destroyRenderTarget(&target);
        if (camera != 0) glDeleteTextures(1, &camera);
    }
};

struct Stream {
    Run& run;
    const VideoOptions& options;
    VideoStats* stats;
    AVStream* videoIn = nullptr;
    AVStream* videoOut = nullptr;
    AVStream* audioIn = nullptr;
    AVStream* audioOut = nullptr;
    int width = 0;
    int height = 0;
    long expectedFrames = 0;
    std::vector<uint8_t> rgbaIn;
    std::vector<uint8_t> rgbaOut;
    float matrix[16] = {};
    float rect[4] = {};
    Clock::time_point started = Clock::now();

    Stream(Run& run_, const VideoOptions& options_, VideoStats* stats_) : run(run_), options(options_), stats(stats_) {}

    bool fail(std::string* error, const std::string& message) {
        *error = message;
        return false;
    }

    // Writes every packet the encoder has ready.
    bool drainEncoder(std::string* error) {
        for (;;) {
            int result = avcodec_receive_packet(run.encoder, run.packet);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
            if (result < 0) return fail(error, "cannot encode " + options.output + ": " + avError(result));
            av_packet_rescale_ts(run.packet, run.encoder->time_base, videoOut->time_base);
            run.packet->stream_index = videoOut->index;
            result = av_interleaved_write_frame(run.output, run.packet);
            if (result < 0) return fail(error, "cannot write " + options.output + ": " + avError(result));
        }
    }

    bool processFrame(AVFrame* frame, std::string* error) {
        auto at = Clock::now();
        run.toRgba = sws_getCachedContext(run.toRgba, width, height, static_cast<AVPixelFormat>(frame->format), width,
                                          height, AV_PIX_FMT_RGBA, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr,
                                          nullptr);
        if (run.toRgba == nullptr) return fail(error, "cannot convert the frames of " + options.input);
        uint8_t* rgbaPlanes[1] = {rgbaIn.data()};
        const int rgbaStride[1] = {width * 4};
        sws_scale(run.toRgba, frame->data, frame->linesize, 0, height, rgbaPlanes, rgbaStride);
        stats->decodeMs += msSince(at);

        at = Clock::now();
        glBindTexture(GL_TEXTURE_2D, run.camera);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgbaIn.data());
        setCurrEffect(effectOfFrame(options, stats->frames));
        setSize(static_cast<float>(width), static_cast<float>(height));
        const float texCoords[8] = {1, 0, 0, 0, 0, 1, 1, 1};
        renderFrame(matrix, static_cast<int>(run.camera), rect, texCoords, 0.0f);
        glFinish();
        stats->drawMs += msSince(at);

        at = Clock::now();
        readRenderTarget(run.target, rgbaOut.data());
        GLenum glError = glGetError();
        stats->readbackMs += msSince(at);
        if (glError != GL_NO_ERROR) {
            char code[16];
            snprintf(code, sizeof code, "0x%x", glError);
            return fail(error, "GL error " + std::string(code) + " drawing frame " + std::to_string(stats->frames));
        }

        at = Clock::now();
        if (av_frame_make_writable(run.encoded) < 0) return fail(error, "out of memory for a frame");
        const uint8_t* source[1] = {rgbaOut.data()};
        sws_scale(run.fromRgba, source, rgbaStride, 0, height, run.encoded->data, run.encoded->linesize);
        run.encoded->pts = stats->frames;  // the source's frame rate, one tick a frame
        int result = avcodec_send_frame(run.encoder, run.encoded);
        if (result < 0) return fail(error, "cannot encode " + options.output + ": " + avError(result));
        bool written = drainEncoder(error);
        stats->encodeMs += msSince(at);
        ++stats->frames;
        if (options.progress) showProgress();
        return written;
    }

    void showProgress() {
        double seconds = msSince(started) / 1000.0;
        double fps = seconds > 0 ? double(stats->frames) / seconds : 0;
        if (expectedFrames > 0 && fps > 0) {
            long left = expectedFrames > stats->frames ? expectedFrames - stats->frames : 0;
            fprintf(stderr, "\r%ld/%ld frames, %.1f fps, %.0f s left   ", stats->frames, expectedFrames, fps,
                    double(left) / fps);
        } else {
            fprintf(stderr, "\r%ld frames, %.1f fps   ", stats->frames, fps);
        }
    }

    // Every frame the decoder has ready, through the effect.
    bool drainDecoder(std::string* error) {
        for (;;) {
            auto at = Clock::now();
            int result = avcodec_receive_frame(run.decoder, run.decoded);
            stats->decodeMs += msSince(at);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
            if (result < 0) return fail(error, "cannot decode " + options.input + ": " + avError(result));
            bool processed = processFrame(run.decoded, error);
            av_frame_unref(run.decoded);
            if (!processed) return false;
        }
    }

    bool open(std::string* error) {
        int result = avformat_open_input(&run.input, options.input.c_str(), nullptr, nullptr);
        if (result < 0) return fail(error, "cannot read video " + options.input + ": " + avError(result));
        result = avformat_find_stream_info(run.input, nullptr);
        if (result < 0) return fail(error, "cannot read video " + options.input + ": " + avError(result));
        const AVCodec* decoderCodec = nullptr;
        int video = av_find_best_stream(run.input, AVMEDIA_TYPE_VIDEO, -1, -1, &decoderCodec, 0);
        if (video < 0 || decoderCodec == nullptr) {
            return fail(error, "cannot read video " + options.input + ": no video stream it can decode");
        }
        videoIn = run.input->streams[video];
        int audio = av_find_best_stream(run.input, AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0);
        audioIn = audio >= 0 ? run.input->streams[audio] : nullptr;
        run.decoder = avcodec_alloc_context3(decoderCodec);
        if (run.decoder == nullptr || avcodec_parameters_to_context(run.decoder, videoIn->codecpar) < 0 ||
            avcodec_open2(run.decoder, decoderCodec, nullptr) < 0) {
            return fail(error, "cannot decode " + options.input + ": its " + decoderCodec->name + " video");
        }
        width = run.decoder->width;
        height = run.decoder->height;
        GLint maxSize = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
        if (width < 1 || height < 1 || width > MAX_IMAGE_SIZE || height > MAX_IMAGE_SIZE || width > maxSize ||
            height > maxSize) {
            return fail(error, "cannot read video " + options.input + ": frames of " + std::to_string(width) + "x" +
                                   std::to_string(height) + " are outside 1x1 to " + std::to_string(MAX_IMAGE_SIZE) +
                                   "x" + std::to_string(MAX_IMAGE_SIZE));
        }
        AVRational rate = av_guess_frame_rate(run.input, videoIn, nullptr);
        if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
        expectedFrames = videoIn->nb_frames > 0 ? long(videoIn->nb_frames)
                         : run.input->duration > 0
                             ? long(double(run.input->duration) / AV_TIME_BASE * av_q2d(rate))
                             : 0;
        return openOutput(rate, error);
    }

    bool openOutput(AVRational rate, std::string* error) {
        const AVOutputFormat* format = av_guess_format(nullptr, options.output.c_str(), nullptr);
        if (format == nullptr) {
            return fail(error, "cannot write " + options.output + ": no container known by that name");
        }
        if (!beginOutput(options.output, &run.pending, error)) return false;
        run.pendingOpen = true;
        close(run.pending.fd);  // FFmpeg opens the file by its name
        run.pending.fd = -1;
        int result = avformat_alloc_output_context2(&run.output, format, nullptr, run.pending.temporary.c_str());
        if (result < 0) return fail(error, "cannot write " + options.output + ": " + avError(result));
        AVCodecID codecId = avformat_query_codec(format, AV_CODEC_ID_H264, FF_COMPLIANCE_NORMAL) == 1
                                ? AV_CODEC_ID_H264
                                : format->video_codec;
        const AVCodec* encoderCodec = avcodec_find_encoder(codecId);
        if (encoderCodec == nullptr) {
            return fail(error, "cannot write " + options.output + ": no encoder for " + avcodec_get_name(codecId));
        }
        run.encoder = avcodec_alloc_context3(encoderCodec);
        run.encoder->width = width;
        run.encoder->height = height;
        run.encoder->time_base = av_inv_q(rate);
        run.encoder->framerate = rate;
        run.encoder->pix_fmt = AV_PIX_FMT_YUV420P;
        if (encoderCodec->pix_fmts != nullptr) {
            bool yuv420 = false;
            for (const AVPixelFormat* f = encoderCodec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) yuv420 |= *f == AV_PIX_FMT_YUV420P;
            if (!yuv420) run.encoder->pix_fmt = encoderCodec->pix_fmts[0];
        }
        if (format->flags & AVFMT_GLOBALHEADER) run.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (codecId == AV_CODEC_ID_H264) {
            av_opt_set(run.encoder->priv_data, "crf", "18", 0);  // visually lossless
            av_opt_set(run.encoder->priv_data, "preset", "fast", 0);
        }
        result = avcodec_open2(run.encoder, encoderCodec, nullptr);
        if (result < 0) return fail(error, "cannot encode " + options.output + ": " + avError(result));
        videoOut = avformat_new_stream(run.output, nullptr);
        avcodec_parameters_from_context(videoOut->codecpar, run.encoder);
        videoOut->time_base = run.encoder->time_base;
        if (audioIn != nullptr) {
            if (avformat_query_codec(format, audioIn->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
                return fail(error, std::string("cannot write ") + options.output + ": its container cannot hold the " +
                                       avcodec_get_name(audioIn->codecpar->codec_id) + " audio of " + options.input);
            }
            audioOut = avformat_new_stream(run.output, nullptr);
            avcodec_parameters_copy(audioOut->codecpar, audioIn->codecpar);
            audioOut->codecpar->codec_tag = 0;
            audioOut->time_base = audioIn->time_base;
        }
        if (!(format->flags & AVFMT_NOFILE)) {
            result = avio_open(&run.output->pb, run.pending.temporary.c_str(), AVIO_FLAG_WRITE);
            if (result < 0) return fail(error, "cannot write " + options.output + ": " + avError(result));
        }
        result = avformat_write_header(run.output, nullptr);
        if (result < 0) return fail(error, "cannot write " + options.output + ": " + avError(result));

        run.fromRgba = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, run.encoder->pix_fmt,
                                      SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
        run.packet = av_packet_alloc();
        run.decoded = av_frame_alloc();
        run.encoded = av_frame_alloc();
        if (run.fromRgba == nullptr || run.packet == nullptr || run.decoded == nullptr || run.encoded == nullptr) {
            return fail(error, "out of memory for " + options.input);
        }
        run.encoded->format = run.encoder->pix_fmt;
        run.encoded->width = width;
        run.encoded->height = height;
        if (av_frame_get_buffer(run.encoded, 0) < 0) return fail(error, "out of memory for a frame");

        rgbaIn.assign(size_t(width) * size_t(height) * 4, 0);
        rgbaOut.assign(rgbaIn.size(), 0);
        run.camera = createCameraTexture(width, height, rgbaIn.data());
        if (!createRenderTarget(&run.target, width, height)) {
            return fail(error, "cannot create a " + std::to_string(width) + "x" + std::to_string(height) +
                                   " render target");
        }
        orthographicMatrix(static_cast<float>(width), static_cast<float>(height), matrix);
        rect[0] = 0;
        rect[1] = 0;
        rect[2] = static_cast<float>(width);
        rect[3] = static_cast<float>(height);
        return true;
    }

    bool copyAudio(std::string* error) {
        av_packet_rescale_ts(run.packet, audioIn->time_base, audioOut->time_base);
        run.packet->stream_index = audioOut->index;
        int result = av_interleaved_write_frame(run.output, run.packet);
        return result >= 0 || fail(error, "cannot write " + options.output + ": " + avError(result));
    }

    bool stream(std::string* error) {
        for (;;) {
            auto at = Clock::now();
            int result = av_read_frame(run.input, run.packet);
            stats->decodeMs += msSince(at);
            if (result == AVERROR_EOF) break;
            if (result < 0) return fail(error, "cannot read video " + options.input + ": " + avError(result));
            bool ok = true;
            if (run.packet->stream_index == videoIn->index) {
                at = Clock::now();
                result = avcodec_send_packet(run.decoder, run.packet);
                stats->decodeMs += msSince(at);
                ok = result >= 0 ? drainDecoder(error)
                                 : fail(error, "cannot decode " + options.input + ": " + avError(result));
            } else if (audioIn != nullptr && run.packet->stream_index == audioIn->index) {
                ok = copyAudio(error);
            }
            av_packet_unref(run.packet);
            if (!ok) return false;
        }
        avcodec_send_packet(run.decoder, nullptr);
        if (!drainDecoder(error)) return false;
        if (stats->frames == 0) return fail(error, "cannot decode " + options.input + ": no frame in it");
        avcodec_send_frame(run.encoder, nullptr);
        if (!drainEncoder(error)) return false;
        int result = av_write_trailer(run.output);
        if (result < 0) return fail(error, "cannot write " + options.output + ": " + avError(result));
        if (!(run.output->oformat->flags & AVFMT_NOFILE)) avio_closep(&run.output->pb);
        if (options.progress) fprintf(stderr, "\n");
        run.pendingOpen = false;
        return finishOutput(&run.pending, error);
    }
};

}  // namespace

bool processVideo(const VideoOptions& options, VideoStats* stats, std::string* error) {
    *stats = VideoStats{};
    av_log_set_level(options.verbose ? AV_LOG_INFO : AV_LOG_QUIET);
    auto started = Clock::now();
    Run run;
    Stream stream(run, options, stats);
    bool ok = stream.open(error) && stream.stream(error);
    stats->totalMs = msSince(started);
    return ok;
}
