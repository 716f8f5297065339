/*
 * Picks container, encoder and pixel format for the output, then encodes frames and muxes the
 * packets. The calls go in order: createOutput, startOutput, encodeFrame for each frame and once
 * with null to drain the encoder, then closeOutput. A named output is written to a temporary file,
 * which closeOutput hands to finishOutput after the trailer is written; if that point is not
 * reached, the destructor abandons it. Packets go to the muxer through writePacket under a mutex,
 * and the durations map carries each frame's duration across the encoder to its packet.
 */
#include "host/video/output.h"

#include <string.h>
#include <strings.h>
#include <unistd.h>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

Output::~Output() {
    if (format != nullptr) {
        // Formats with AVFMT_NOFILE do their own I/O, so pb is closed only for the others.
        // closeOutput leaves pb null, so nothing is closed twice.
        if (format->pb != nullptr && !(format->oformat->flags & AVFMT_NOFILE)) avio_closep(&format->pb);
        avformat_free_context(format);
    }
    // Still set only if closeOutput did not get as far as finishing the file; the temporary is
    // given up after its handle is closed.
    if (pendingOpen) abandonOutput(&pending);
    avcodec_free_context(&encoder);
}

bool containerHolds(const AVOutputFormat* format, AVCodecID id) {
    static const AVCodecID TRANSPORT_STREAM[] = {
        AV_CODEC_ID_H264, AV_CODEC_ID_HEVC, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG4,
        AV_CODEC_ID_AAC, AV_CODEC_ID_AAC_LATM, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3, AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3,
        AV_CODEC_ID_DTS, AV_CODEC_ID_TRUEHD, AV_CODEC_ID_OPUS, AV_CODEC_ID_DVB_SUBTITLE, AV_CODEC_ID_DVB_TELETEXT,
    };
    // MPEG-TS is decided by the list alone, and an id outside it is refused without asking FFmpeg.
    if (strcmp(format->name, "mpegts") == 0) {
        for (AVCodecID held : TRANSPORT_STREAM) {
            if (held == id) return true;
        }
        return false;
    }
    // The answer is 1 for yes, 0 for no and negative when FFmpeg cannot tell.
    int answer = avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL);
    return answer == 1 || (answer < 0 && id != AV_CODEC_ID_NONE);  // a muxer without a list takes what it is given
}

// The containers tavfx writes, by the output's extension; standard output
// is MPEG-TS, which needs no seeking back. Others are refused: each muxer
// has its own rules (AVI's header takes a fixed rate, which a variable-rate
// clip does not have).
static const struct {
    const char* extension;
    const char* muxer;
} CONTAINERS[] = {{".mp4", "mp4"}, {".mov", "mov"}, {".mkv", "matroska"}, {".ts", "mpegts"}, {".webm", "webm"}};

static const AVOutputFormat* containerFor(const std::string& path) {
    if (path == "-") return av_guess_format("mpegts", nullptr, nullptr);
    size_t dot = path.rfind('.');
    for (const auto& container : CONTAINERS) {
        // A dot followed by a slash belongs to a directory, so "clips.mp4/out" has no extension.
        // Case is ignored: "A.MP4" is an MP4.
        if (dot != std::string::npos && path.find('/', dot) == std::string::npos &&
            strcasecmp(path.c_str() + dot, container.extension) == 0) {
            return av_guess_format(container.muxer, nullptr, nullptr);
        }
    }
    return nullptr;
}

// The encoders behind --codec, and their defaults: visually lossless
// quality (x265's scale sits about 4 above x264's), a fast preset.
struct CodecChoice {
    const char* name;  // as --codec takes it
    AVCodecID id;
    const char* encoder;
    // crf applies when the option is negative; maxCrf is the top of the encoder's own scale, which
    // configureEncoder enforces.
    int crf, maxCrf;
    const char* preset;  // null: the encoder has no presets
};
static const CodecChoice CODECS[] = {
    {"h264", AV_CODEC_ID_H264, "libx264", 18, 51, "fast"},
    {"hevc", AV_CODEC_ID_HEVC, "libx265", 22, 51, "fast"},
    {"vp9", AV_CODEC_ID_VP9, "libvpx-vp9", 24, 63, nullptr},
};
static const char* const PRESETS[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                      "medium",    "slow",      "slower",   "veryslow",  "placebo"};

// --codec's choice, else H.264 where the container takes it, else the
// container's own (VP9 for WebM).
static const CodecChoice* codecFor(const std::string& name, const AVOutputFormat* format) {
    for (const CodecChoice& choice : CODECS) {
        bool fits = choice.id == AV_CODEC_ID_H264 || choice.id == format->video_codec;
        // A codec asked for by name is returned even if the container cannot hold it;
        // openVideoEncoder checks that and can then name the codec in its message. Null thus means
        // an unknown name, or no name and no fit.
        if (name.empty() ? fits && containerHolds(format, choice.id) : name == choice.name) return &choice;
    }
    return nullptr;
}

static bool offers(const AVCodec* codec, AVPixelFormat format) {
    for (const AVPixelFormat* f = codec->pix_fmts; f != nullptr && *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == format) return true;
    }
    // An encoder that lists no formats is taken to accept the one asked for.
    return codec->pix_fmts == nullptr;
}

// 4:2:2 turned a quarter is 4:4:0: it becomes 4:2:0.
AVPixelFormat choosePixelFormat(const AVCodec* codec, AVPixelFormat source, const Orientation& orientation,
                                std::vector<std::string>* notes) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(source);
    bool rgb = desc == nullptr || (desc->flags & AV_PIX_FMT_FLAG_RGB) || desc->nb_components < 3;
    // These are log2 of the chroma subsampling: 0 and 0 is 4:4:4, 1 and 0 is 4:2:2, 1 and 1 is
    // 4:2:0. RGB and gray sources count as 4:4:4, so no colour detail is lost to subsampling where
    // the encoder allows it.
    int w = rgb ? 0 : desc->log2_chroma_w, h = rgb ? 0 : desc->log2_chroma_h;
    if (swapsAxes(orientation) && w != h) w = h = 1;
    int depth = desc != nullptr ? desc->comp[0].depth : 8;
    bool deep = depth > 8;
    static const AVPixelFormat LAYOUTS[3][2] = {{AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV444P10LE},
                                                {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV422P10LE},
                                                {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P10LE}};
    // Layouts other than 4:4:4 and 4:2:2, such as 4:1:1, go to 4:2:0.
    int layout = w == 0 && h == 0 ? 0 : w == 1 && h == 0 ? 1 : 2;
    // The source's layout is kept before its depth: first both, then the layout in 8 bits, then
    // 4:2:0 at the depth, then 8-bit 4:2:0. A 10-bit 4:2:2 source for an encoder with only 4:2:0
    // in 8 and 10 bits fails the first two and becomes 10-bit 4:2:0, with a note about the layout
    // alone. For 8-bit sources the pairs repeat, which does no harm.
    const AVPixelFormat candidates[] = {LAYOUTS[layout][deep], LAYOUTS[layout][0], LAYOUTS[2][deep], LAYOUTS[2][0]};
    for (AVPixelFormat candidate : candidates) {
        if (!offers(codec, candidate)) continue;
        const AVPixFmtDescriptor* chosen = av_pix_fmt_desc_get(candidate);
        if (deep && chosen->comp[0].depth == 8) {
            notes->push_back("the " + std::to_string(depth) + "-bit video becomes 8-bit: " + codec->name +
                             " cannot hold " + av_get_pix_fmt_name(LAYOUTS[layout][1]));
        }
        if (candidate != LAYOUTS[layout][0] && candidate != LAYOUTS[layout][1]) {
            notes->push_back(std::string(codec->name) + " cannot hold " + av_get_pix_fmt_name(LAYOUTS[layout][0]) +
                             ": the frames are encoded as " + av_get_pix_fmt_name(candidate));
        }
        return candidate;
    }
    return AV_PIX_FMT_NONE;
}

// Size, timing, colour tags and the codec's settings.
static bool configureEncoder(Output* output, const VideoOptions& options, const Input& input, const VideoShape& shape,
                             const CodecChoice& choice) {
    // Everything here must be set before openVideoEncoder calls avcodec_open2, which reads these
    // fields and the private options.
    AVCodecContext* encoder = output->encoder;
    encoder->width = shape.outWidth;
    encoder->height = shape.outHeight;
    encoder->time_base = input.video->time_base;  // every frame keeps its own timestamp
    encoder->framerate = input.rate;
    AVRational aspect = input.video->codecpar->sample_aspect_ratio;
    if (aspect.num > 0 && aspect.den > 0) {
        // Pixels turned a quarter swap their sides too: an aspect of 4:3 becomes 3:4.
        encoder->sample_aspect_ratio = swapsAxes(shape.orientation) ? av_inv_q(aspect) : aspect;
    }
    encoder->colorspace = shape.out.matrix;
    encoder->color_range = shape.out.range;
    encoder->color_primaries = shape.out.primaries;
    encoder->color_trc = shape.out.transfer;
    // Chroma is the source's own samples when the layout and the picture
    // stay; swscale's are centred otherwise.
    bool same = encoder->pix_fmt == input.decoder->pix_fmt && isUpright(shape.orientation);
    encoder->chroma_sample_location = same ? input.video->codecpar->chroma_location : AVCHROMA_LOC_CENTER;
    // Containers such as MP4 keep the codec's headers once in the file header, not in the packets,
    // and the encoder must know this before it is opened.
    if (output->format->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // A negative crf means none was given. The limit depends on the codec: 55 is accepted for vp9
    // (up to 63) but refused for h264 (up to 51).
    int crf = options.crf >= 0 ? options.crf : choice.crf;
    if (crf > choice.maxCrf) {
        return output->fail("bad --crf " + std::to_string(crf) + " for " + choice.name + ": expected 0 to " +
                            std::to_string(choice.maxCrf));
    }
    av_opt_set_int(encoder->priv_data, "crf", crf, 0);
    if (choice.preset != nullptr) {
        std::string preset = options.preset.empty() ? choice.preset : options.preset;
        bool known = false;
        for (const char* name : PRESETS) known |= preset == name;
        if (!known) {
            return output->fail("bad --preset '" + preset +
                                "': expected ultrafast, superfast, veryfast, faster, fast, medium, slow, slower, "
                                "veryslow or placebo");
        }
        av_opt_set(encoder->priv_data, "preset", preset.c_str(), 0);
    } else if (!options.preset.empty()) {
        return output->fail(std::string("bad --preset for ") + choice.name + ": " + choice.encoder +
                            " has no presets (its speed is its deadline and cpu-used)");
    }
    if (choice.id == AV_CODEC_ID_VP9) {
        encoder->bit_rate = 0;  // constant quality
        av_opt_set(encoder->priv_data, "deadline", "good", 0);
        av_opt_set(encoder->priv_data, "cpu-used", "4", 0);
        av_opt_set(encoder->priv_data, "row-mt", "1", 0);
    }
    // x265 prints its own log beside FFmpeg's; this keeps it to errors.
    if (choice.id == AV_CODEC_ID_HEVC) av_opt_set(encoder->priv_data, "x265-params", "log-level=error", 0);
    return true;
}

static bool openVideoEncoder(Output* output, const VideoOptions& options, const Input& input, VideoShape* shape,
                             std::vector<std::string>* notes) {
    const AVOutputFormat* format = output->format->oformat;
    const CodecChoice* choice = codecFor(options.codec, format);
    if (choice == nullptr && !options.codec.empty()) {
        return output->fail("bad --codec '" + options.codec + "': expected h264, hevc or vp9");
    }
    if (choice == nullptr || !containerHolds(format, choice->id)) {
        return output->fail("cannot write " + output->path + ": its container cannot hold " +
                            (choice != nullptr ? choice->name : "any video codec tavfx writes"));
    }
    const AVCodec* codec = avcodec_find_encoder_by_name(choice->encoder);
    if (codec == nullptr) {
        return output->fail("cannot write " + output->path + ": FFmpeg here has no " + choice->encoder + " for " +
                            choice->name);
    }
    AVPixelFormat chosen = choosePixelFormat(codec, input.decoder->pix_fmt, shape->orientation, notes);
    if (chosen == AV_PIX_FMT_NONE) {
        return output->fail("cannot encode " + output->path + ": " + codec->name + " takes no planar YUV");
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(chosen);
    // Clears the low bits so that chroma covers whole pixels: in 4:2:0 the mask is ~1 and 853x481
    // becomes 852x480; in 4:2:2 only the width is rounded. A side of 1 can become 0, which is
    // refused next.
    shape->outWidth = shape->uprightWidth & ~((1 << desc->log2_chroma_w) - 1);
    shape->outHeight = shape->uprightHeight & ~((1 << desc->log2_chroma_h) - 1);
    if (shape->outWidth < 1 || shape->outHeight < 1) {
        return output->fail("cannot encode " + output->path + ": frames of " +
                            sizeText(shape->uprightWidth, shape->uprightHeight) + " are too small for " +
                            av_get_pix_fmt_name(chosen));
    }
    if (shape->outWidth != shape->uprightWidth || shape->outHeight != shape->uprightHeight) {
        notes->push_back("frames of " + sizeText(shape->uprightWidth, shape->uprightHeight) + " are cropped to " +
                         sizeText(shape->outWidth, shape->outHeight) + " for " + av_get_pix_fmt_name(chosen));
    }
    // Stored in output at once, so that the destructor frees the encoder on each failure below.
    AVCodecContext* encoder = output->encoder = avcodec_alloc_context3(codec);
    if (encoder == nullptr) return output->fail("out of memory for " + output->path);
    encoder->pix_fmt = chosen;
    if (!configureEncoder(output, options, input, *shape, *choice)) return false;
    int result = avcodec_open2(encoder, codec, nullptr);
    if (result < 0) return output->fail("cannot encode " + output->path + ": " + avError(result));
    AVStream* video = output->video = avformat_new_stream(output->format, nullptr);
    if (video == nullptr) return output->fail("out of memory for " + output->path);
    // Copied only after the encoder is open, because opening it fills in the codec headers that
    // the muxer needs.
    avcodec_parameters_from_context(video->codecpar, encoder);
    // hvc1: the tag Apple's players want for HEVC in MP4 and QuickTime.
    if (choice->id == AV_CODEC_ID_HEVC && strcmp(format->name, "mpegts") != 0 && strcmp(format->name, "matroska") != 0) {
        video->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    }
    // Only a request: the muxer may choose another time base when the header is written, which is
    // why encodeFrame rescales each packet.
    video->time_base = input.video->time_base;
    video->avg_frame_rate = input.video->avg_frame_rate;
    video->disposition = input.video->disposition;
    av_dict_copy(&video->metadata, input.video->metadata, 0);
    av_dict_set(&video->metadata, "rotate", nullptr, 0);  // the pixels are turned instead
    return true;
}

// Prepares the output up to an open encoder and a described video stream, and fills in the output
// size in *shape. The container header is not written yet, so further streams can still be added
// before startOutput.
bool createOutput(Output* output, const VideoOptions& options, const Input& input, VideoShape* shape,
                  std::vector<std::string>* notes) {
    output->path = options.output;
    const AVOutputFormat* format = containerFor(output->path);
    if (format == nullptr) {
        return output->fail("cannot write " + output->path +
                            ": tavfx video writes .mp4, .mov, .mkv, .ts and .webm (and MPEG-TS to -)");
    }
    std::string target = "pipe:" + std::to_string(options.standardOutput);
    if (output->path != "-") {
        std::string error;
        if (!beginOutput(output->path, &output->pending, &error)) return output->fail(error);
        // Set only once the temporary exists, so the destructor never abandons a file that was not
        // begun.
        output->pendingOpen = true;
        close(output->pending.fd);  // FFmpeg opens the file by its name
        // The number may soon belong to another file, so it must not be kept.
        output->pending.fd = -1;
        target = output->pending.temporary;
    }
    // The format is passed explicitly, since it was chosen from the output's path and the target
    // is a temporary name or a pipe.
    int result = avformat_alloc_output_context2(&output->format, format, nullptr, target.c_str());
    if (result < 0) return output->fail("cannot write " + output->path + ": " + avError(result));
    return openVideoEncoder(output, options, input, shape, notes);
}

// Opens the target and writes the header, which fixes the set of streams; it has to run before the
// first packet is written.
bool startOutput(Output* output, const Input& input) {
    AVFormatContext* format = output->format;
    av_dict_copy(&format->metadata, input.format->metadata, 0);
    // The source file's brands describe that file, not this one.
    for (const char* key : {"major_brand", "minor_version", "compatible_brands"}) {
        // A null value deletes the key.
        av_dict_set(&format->metadata, key, nullptr, 0);
    }
    if (!(format->oformat->flags & AVFMT_NOFILE)) {
        int result = avio_open(&format->pb, format->url, AVIO_FLAG_WRITE);
        if (result < 0) return output->fail("cannot write " + output->path + ": " + avError(result));
    }
    // QuickTime's mdta keys (com.apple.quicktime.make, model,
    // location.ISO6709) are written only with the muxer's metadata flag.
    AVDictionary* settings = nullptr;
    const char* name = format->oformat->name;
    if (strcmp(name, "mp4") == 0 || strcmp(name, "mov") == 0) av_dict_set(&settings, "movflags", "use_metadata_tags", 0);
    int result = avformat_write_header(format, &settings);
    // avformat_write_header leaves the options it did not use in the dictionary, so it is freed
    // whether or not the call succeeded.
    av_dict_free(&settings);
    if (result < 0) return output->fail("cannot write " + output->path + ": " + avError(result));
    return true;
}

bool writePacket(Output* output, AVPacket* packet) {
    // The muxer is not thread-safe, so writers on different threads take turns here.
    std::lock_guard<std::mutex> lock(output->muxing);
    // Takes over the packet's data and leaves the packet blank, so the caller can use it again for
    // the next one.
    int result = av_interleaved_write_frame(output->format, packet);
    return result >= 0 || output->fail("cannot write " + output->path + ": " + avError(result));
}

bool encodeFrame(Output* output, AVFrame* frame, AVPacket* packet) {
    // Durations are kept by timestamp because an encoder with B-frames returns packets in another
    // order than the frames went in. Two frames with the same pts would overwrite each other's
    // entry, so timestamps must be unique.
    if (frame != nullptr) output->durations[frame->pts] = frame->pkt_duration;
    int result = avcodec_send_frame(output->encoder, frame);
    if (result < 0) return output->fail("cannot encode " + output->path + ": " + avError(result));
    for (;;) {
        result = avcodec_receive_packet(output->encoder, packet);
        // EAGAIN means the encoder wants another frame first, EOF that it is drained after a null
        // frame; neither is an error. One frame may yield no packet or several.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
        if (result < 0) return output->fail("cannot encode " + output->path + ": " + avError(result));
        auto known = output->durations.find(packet->pts);
        if (known != output->durations.end()) {
            packet->duration = known->second;
            // Erased once used, so the map holds only frames still inside the encoder.
            output->durations.erase(known);
        }
        // Converts pts, dts and the duration just set together: a pts of 3 in 1/25 s becomes 10800
        // in 1/90000 s. Setting the duration after this would leave it in the wrong unit.
        av_packet_rescale_ts(packet, output->encoder->time_base, output->video->time_base);
        packet->stream_index = output->video->index;
        if (!writePacket(output, packet)) return false;
    }
}

// Call only after the encoder is drained and the last packet written, as the trailer completes the
// file. A failed trailer returns with pendingOpen still set, so the destructor abandons the
// temporary.
bool closeOutput(Output* output) {
    int result = av_write_trailer(output->format);
    if (result < 0) return output->fail("cannot write " + output->path + ": " + avError(result));
    if (!(output->format->oformat->flags & AVFMT_NOFILE)) avio_closep(&output->format->pb);
    if (!output->pendingOpen) return true;
    // Cleared before finishOutput, so that the destructor does not abandon the file as well,
    // whatever finishOutput returns.
    output->pendingOpen = false;
    std::string error;
    return finishOutput(&output->pending, &error) || output->fail(error);
}
