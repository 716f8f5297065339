/*
 * Opens a clip on a descriptor of its own, finds and opens its video decoder, works out size,
 * orientation, colour and frame rate, and gives decoded frames their timestamps and durations.
 * openInput runs openFile and then openDecoder; both store what they acquire in Input at once, so
 * its destructor also cleans up after a failure halfway. FFmpeg reaches the descriptor through its
 * address in Input, so an Input must stay where it is while open. FrameTimes shares none of that
 * state.
 */
#include "host/video/input.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <GLES2/gl2.h>

#include <algorithm>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "host/image_io.h"
#include "host/video/convert.h"

Input::~Input() {
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    // With custom I/O, avformat_close_input leaves the AVIOContext to its owner, so it is freed
    // here, after the demuxer that used it. The buffer is taken from io because FFmpeg may have
    // replaced the one first allocated.
    if (io != nullptr) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    if (fd >= 0 && path != "-") close(fd);  // standard input stays open
}

static int readInput(void* opaque, uint8_t* buffer, int size) {
    ssize_t got = read(*static_cast<int*>(opaque), buffer, static_cast<size_t>(size));
    // FFmpeg expects AVERROR_EOF at the end of the data, not a count of 0.
    return got > 0 ? static_cast<int>(got) : got == 0 ? AVERROR_EOF : AVERROR(errno);
}

static int64_t seekInput(void* opaque, int64_t offset, int whence) {
    int fd = *static_cast<int*>(opaque);
    // FFmpeg asks for the size through the seek callback; the read position must not move for it.
    if (whence == AVSEEK_SIZE) {
        struct stat info;
        return fstat(fd, &info) == 0 ? int64_t(info.st_size) : AVERROR(errno);
    }
    // AVSEEK_FORCE is FFmpeg's own flag and means nothing to lseek, so it is masked out.
    off_t at = lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

// A named input is checked to be a regular file before FFmpeg reads it: a
// FIFO or a device would block or never end. Standard input is the user's
// choice: a pipe is read as it comes.
static bool openFile(Input* input, Failure* failure) {
    const std::string& path = input->path;
    struct stat info;
    if (path == "-") {
        input->fd = STDIN_FILENO;
        // Standard input redirected from a regular file can seek and is not treated as a pipe; if
        // fstat fails, it is.
        input->pipe = fstat(input->fd, &info) != 0 || !S_ISREG(info.st_mode);
    } else {
        // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before fstat
        // could refuse it. The flag is cleared again once the file is known to be regular.
        input->fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (input->fd < 0) return failure->set("cannot read video " + path + ": " + strerror(errno));
        if (fstat(input->fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            return failure->set("cannot read video " + path + ": not a regular file");
        }
        fcntl(input->fd, F_SETFL, fcntl(input->fd, F_GETFL) & ~O_NONBLOCK);
    }
    constexpr int IO_BUFFER = 1 << 16;
    auto* buffer = static_cast<uint8_t*>(av_malloc(IO_BUFFER));
    // A null seek callback tells FFmpeg that the stream cannot seek.
    input->io = buffer == nullptr ? nullptr
                                  : avio_alloc_context(buffer, IO_BUFFER, 0, &input->fd, readInput, nullptr,
                                                       input->pipe ? nullptr : seekInput);
    input->format = avformat_alloc_context();
    if (input->io == nullptr || input->format == nullptr) {
        // Without an AVIOContext nothing else owns the buffer; av_free accepts null if that was
        // what failed.
        if (input->io == nullptr) av_free(buffer);
        return failure->set("out of memory for " + path);
    }
    input->format->pb = input->io;
    input->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    std::string hint = pipeHint(*input);
    // On failure this frees the context and sets input->format to null, so the destructor does not
    // free it twice.
    int result = avformat_open_input(&input->format, path.c_str(), nullptr, nullptr);
    if (result < 0) return failure->set("cannot read video " + path + ": " + avError(result) + hint);
    result = avformat_find_stream_info(input->format, nullptr);
    if (result < 0) return failure->set("cannot read video " + path + ": " + avError(result) + hint);
    return true;
}

std::string pipeHint(const Input& input) {
    return input.pipe ? " (read from a pipe, a clip needs a streamable container: MPEG-TS, Matroska, WebM or "
                        "fragmented MP4)"
                      : "";
}

static bool openDecoder(Input* input, Failure* failure) {
    const AVCodec* codec = nullptr;
    int video = av_find_best_stream(input->format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (video < 0 || codec == nullptr) {
        return failure->set("cannot read video " + input->path + ": no video stream it can decode");
    }
    input->video = input->format->streams[video];
    AVCodecContext* decoder = input->decoder = avcodec_alloc_context3(codec);
    if (decoder == nullptr || avcodec_parameters_to_context(decoder, input->video->codecpar) < 0) {
        return failure->set("cannot decode " + input->path + ": its " + codec->name + " video");
    }
    decoder->pkt_timebase = input->video->time_base;
    // Two frame threads: one was busy 65 to 70 % of a gray run at 1080p, so
    // that a slow frame held up the encoder; two measured 1 to 4 % faster
    // for normal and gray, 11 MB higher. Every thread more holds frames of
    // its own: four peaked 36 MB higher than one.
    decoder->thread_count = 2;
    if (avcodec_open2(decoder, codec, nullptr) < 0) {
        return failure->set("cannot decode " + input->path + ": its " + codec->name + " video");
    }
    return true;
}

static bool isRgbLike(AVPixelFormat format) {
    // Palette formats and those with one or two components, such as gray, count as RGB here; an
    // unknown format does not.
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    return desc != nullptr && ((desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) || desc->nb_components < 3);
}

static Colour colourOf(const Input& input, int width, int height) {
    const AVCodecParameters* par = input.video->codecpar;
    Colour colour{par->color_space, par->color_range, par->color_primaries, par->color_trc};
    AVPixelFormat format = input.decoder->pix_fmt;
    // A YUV matrix tag has no meaning for such pixels, so it is dropped before the colour is
    // resolved.
    if (isRgbLike(format)) colour.matrix = AVCOL_SPC_UNSPECIFIED;
    // The YUVJ formats mean full range by themselves, whatever the stream's tag says.
    if (format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P) {
        colour.range = AVCOL_RANGE_JPEG;
    }
    return resolveColour(colour, width, height);
}

bool openInput(Input* input, bool drawn, VideoShape* shape, std::vector<std::string>* notes, Failure* failure) {
    if (!openFile(input, failure) || !openDecoder(input, failure)) return false;
    int width = input->decoder->width, height = input->decoder->height;
    GLint maxSize = MAX_IMAGE_SIZE;
    // The GL limit is queried just when frames are drawn, as the call needs a current context;
    // otherwise MAX_IMAGE_SIZE alone decides.
    if (drawn) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    int limit = std::min(MAX_IMAGE_SIZE, int(maxSize));
    if (width < 1 || height < 1 || width > limit || height > limit) {
        return failure->set("cannot read video " + input->path + ": frames of " + sizeText(width, height) +
                            " are outside 1x1 to " + sizeText(limit, limit));
    }
    shape->sourceWidth = width;
    shape->sourceHeight = height;
    shape->orientation = orientationOf(input->video);
    // A quarter turn swaps the sides: 1920x1080 stands upright as 1080x1920.
    shape->uprightWidth = swapsAxes(shape->orientation) ? height : width;
    shape->uprightHeight = swapsAxes(shape->orientation) ? width : height;
    std::string turn = describe(shape->orientation);
    if (!turn.empty()) notes->push_back("the picture is " + turn + " to stand upright");
    shape->source = colourOf(*input, width, height);
    shape->out = shape->source;
    if (isRgbLike(input->decoder->pix_fmt)) shape->out.range = AVCOL_RANGE_MPEG;

    input->rate = av_guess_frame_rate(input->format, input->video, nullptr);
    if (input->rate.num <= 0 || input->rate.den <= 0) input->rate = AVRational{25, 1};
    // The container's frame count is preferred, else duration times rate: 10 s at 25 frames per
    // second gives 250.
    input->expectedFrames = input->video->nb_frames > 0 ? long(input->video->nb_frames)
                            : input->format->duration > 0
                                ? long(double(input->format->duration) / AV_TIME_BASE * av_q2d(input->rate))
                                : 0;
    return true;
}

// Holds one frame back because its duration is known only when the next one arrives. The first
// call therefore returns null, and a null frame at the end releases the last one. Times 0, 40, 40,
// 120 come out as 0, 40, 80, 120: the repeated 40 is moved on by the last known duration, 40.
FramePtr FrameTimes::next(FramePtr frame) {
    if (frame != nullptr) {
        int64_t pts = frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) pts = frame->pts;
        if (pts == AV_NOPTS_VALUE || (mLastPts != AV_NOPTS_VALUE && pts <= mLastPts)) {
            // A first frame without a time starts at 0. Later ones move on by at least 1, so
            // timestamps strictly increase, also while no duration is known yet.
            pts = mLastPts == AV_NOPTS_VALUE ? 0 : mLastPts + std::max<int64_t>(mLastDuration, 1);
        }
        frame->pts = pts;
    }
    FramePtr ready = std::move(mHeld);
    if (ready != nullptr) {
        // One frame period in time base units, the last resort for a final frame: 25 frames per
        // second in 1/90000 s gives 3600.
        int64_t duration = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(mRate), mTimeBase));
        if (frame != nullptr) {
            duration = frame->pts - ready->pts;
        } else if (ready->pkt_duration > 0) {
            duration = ready->pkt_duration;
        } else if (mLastDuration > 0) {
            duration = mLastDuration;
        }
        ready->pkt_duration = duration;
        mLastDuration = duration;
    }
    if (frame != nullptr) mLastPts = frame->pts;
    mHeld = std::move(frame);
    return ready;
}
