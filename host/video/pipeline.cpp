// The pipeline: reading and decoding, effect drawing, conversion back to the
// encoder's planes and encoding on four threads, a few frames apart, so a
// frame costs its slowest stage. Frames of the normal effect (the identity)
// never touch GL: their planes go from the decoder to the encoder, turned or
// converted only where they must be, and so are gray's, drawn on the CPU
// whatever the renderer. On a software renderer every other effect but
// fisheye is drawn on the CPU too, on the RGBA picture.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <GLES2/gl2.h>

#include <algorithm>
#include <thread>

#include "effects/internal/internal_effect.h"
#include "host/video/convert.h"
#include "host/video/cpu_effect.h"
#include "host/video/effect_draw.h"
#include "host/video/input.h"
#include "host/video/output.h"
#include "host/video/side_streams.h"
#include "host/video/video.h"

namespace {

// Frames in flight between two stages: enough that a slow frame in one stage
// does not stall the others (6 ran about 8 % faster than 3 at 1080p). RGBA
// frames are 2.7 times the size of 4:2:0 ones, and with an effect the GL
// stage is the slowest by far: one waiting on each side keeps it busy.
constexpr size_t STAGE_DEPTH = 6;
constexpr size_t RGBA_DEPTH = 1;

// A frame between stages, with the effect it is drawn with: as decoded until
// the GL stage makes it the RGBA picture an effect draws on, else the
// encoder's planes.
struct Item {
    FramePtr frame;
    int effect = EFFECT_NORMAL;
    bool planes = false;  // the frame is the encoder's planes, upright
    Colour colour;  // of a decoded frame, as it says where it does
};

struct Run {
    const VideoOptions& options;
    VideoStats* stats;
    Failure failure;
    Input input;
    Output output;
    SideStreams sides{input, &output};
    VideoShape shape;
    bool drawsAny = false;  // an effect other than normal is in the list
    bool planesOnCpu = false;  // the Planes kernels draw: on any renderer they take less than GL's conversions
    bool glStarted = false;    // GL and the library, started for the first frame that needs them
    bool onCpu = false;        // the Rgba kernels draw: GL is a software renderer
    const char* forcedDraw = nullptr;  // TAVFX_VIDEO_DRAW, read once

    Uprighter toPicture;  // decoded frames to the upright RGBA an effect draws on (GL thread)
    Uprighter toPlanes;   // and to the encoder's planes for normal and the Planes kernels (reading thread)
    EffectDraw effects;
    RgbaDraw rgbaDraw;
    PlanesDraw planesDraw;
    FramePool drawnPlanes;  // what a Planes kernel writes, upright
    Converter back;       // RGBA to the encoder's planes (converting thread)
    FramePool encoded;
    Channel<Item> decoded{STAGE_DEPTH};
    Channel<Item> drawnFrames{STAGE_DEPTH};
    Channel<Item> toEncode{STAGE_DEPTH};
    Clock::time_point started = Clock::now();

    Run(const VideoOptions& options_, VideoStats* stats_) : options(options_), stats(stats_) {
        input.path = options.input;
        output.failure = &failure;
    }

    ~Run() { stopAll(); }

    void stopAll() {
        decoded.abort();
        drawnFrames.abort();
        toEncode.abort();
    }

    bool fail(const std::string& message) { return failure.set(message); }

    bool open() {
        for (int effect : options.effects) drawsAny |= effect != EFFECT_NORMAL;
        if (!openInput(&input, drawsAny, &shape, &stats->notes, &failure) ||
            !createOutput(&output, options, input, &shape, &stats->notes) ||
            !sides.open(options.noAudio, &stats->notes) || !startOutput(&output, input)) {
            return false;
        }
        AVPixelFormat planes = output.encoder->pix_fmt;
        if (!toPlanes.init(shape, planes, 64, true) || !encoded.init(planes, shape.outWidth, shape.outHeight, 64)) {
            return fail("out of memory for a frame");
        }
        if (!drawsAny) return true;
        if (!toPicture.init(shape, AV_PIX_FMT_RGBA, 4, false) ||
            !drawnPlanes.init(planes, shape.uprightWidth, shape.uprightHeight, 64)) {
            return fail("out of memory for a frame");
        }
        forcedDraw = getenv("TAVFX_VIDEO_DRAW");
        planesOnCpu = forcedDraw == nullptr || strcmp(forcedDraw, "gl") != 0;
        return !rgbaTravels() || startGl();  // else GL waits for a frame that needs it, if any does
    }

    // On the calling thread, once.
    bool startGl() {
        std::string error;
        if (options.startGl && !options.startGl(&error)) return fail(error);
        glStarted = true;
        // From here frames may be RGBA pictures, each 2.7 times a 4:2:0 frame.
        decoded.setCapacity(RGBA_DEPTH);
        drawnFrames.setCapacity(RGBA_DEPTH);
        toEncode.setCapacity(RGBA_DEPTH);
        // Read once: the renderer cannot change during the run.
        onCpu = drawsOnCpu(reinterpret_cast<const char*>(glGetString(GL_RENDERER)), forcedDraw);
        const bool kernels = std::any_of(options.effects.begin(), options.effects.end(),
                                         [](int effect) { return cpuInputOf(effect) == CpuInput::Rgba; });
        if (onCpu && kernels) {
            rgbaDraw.open(options.effects, startedOverlays(), shape.uprightWidth, shape.uprightHeight, rgbaHelpers());
        }
        return effects.open(shape.uprightWidth, shape.uprightHeight) ||
               fail("cannot create a " + sizeText(shape.uprightWidth, shape.uprightHeight) + " render target");
    }

    // Whether frames may go through the RGBA picture, or every one keeps to
    // planes: each effect normal or a Planes kernel, on frames it takes.
    bool rgbaTravels() const {
        return !planesTake(input.decoder->pix_fmt) || std::any_of(options.effects.begin(), options.effects.end(), [](int effect) {
            return effect != EFFECT_NORMAL && cpuInputOf(effect) != CpuInput::Planes;
        });
    }

    // Whether the Planes kernels take frames of that format.
    bool planesTake(int format) const {
        return planesOnCpu && format == drawnPlanes.format() && planesFitCpu(drawnPlanes.format());
    }

    // --- Reading and decoding (a thread of its own)

    long decodedCount = 0;
    bool sizeNoted = false;
    std::string damage;         // the first read or decode error; the frames that decode are still written
    std::string damageFailure;  // what the run fails with when no frame decodes at all

    // The frame as the next stage takes it: the encoder's planes for the
    // normal effect, else as decoded. Converted to RGBA only on the GL
    // thread, an 8 MB picture at 1080p waits in no queue.
    bool prepare(FramePtr frame, Item* item) {
        if ((frame->width != shape.sourceWidth || frame->height != shape.sourceHeight) && !sizeNoted) {
            sizeNoted = true;
            stats->notes.push_back("the frames change from " + sizeText(shape.sourceWidth, shape.sourceHeight) +
                                   " to " + sizeText(frame->width, frame->height) + " at frame " +
                                   std::to_string(decodedCount) + ": they are scaled to " +
                                   sizeText(shape.uprightWidth, shape.uprightHeight));
        }
        item->effect = effectOfFrame(options, decodedCount++);
        if (item->effect != EFFECT_NORMAL) {
            item->colour = shape.source;
            if (frame->colorspace != AVCOL_SPC_UNSPECIFIED && frame->colorspace != AVCOL_SPC_RGB) {
                item->colour.matrix = frame->colorspace;
            }
            if (frame->color_range != AVCOL_RANGE_UNSPECIFIED) item->colour.range = frame->color_range;
            // A Planes kernel takes the planes as the normal effect's travel,
            // in the decoded format, so their colour is still the frame's.
            if (cpuInputOf(item->effect) != CpuInput::Planes || !planesTake(frame->format)) {
                item->frame = std::move(frame);
                return true;
            }
        }
        item->planes = true;
        item->frame = toPlanes.upright(frame.get(), shape.out);
        return retimed(frame.get(), &item->frame);
    }

    bool retimed(const AVFrame* from, FramePtr* to) {
        if (*to == nullptr) return fail("cannot convert the frames of " + options.input);
        (*to)->pts = from->pts;
        (*to)->pkt_duration = from->pkt_duration;
        return true;
    }

    // The wait for room in the queue is not the stage's work.
    bool passOn(FramePtr frame, Clock::time_point since) {
        Item item;
        bool ok = frame == nullptr || prepare(std::move(frame), &item);
        stats->decodeMs += msSince(since);
        return ok && (item.frame == nullptr || decoded.push(std::move(item)));
    }

    bool drainDecoder(FrameTimes* times) {
        for (;;) {
            auto at = Clock::now();
            FramePtr frame(av_frame_alloc());
            if (frame == nullptr) return fail("out of memory for a frame");
            int result = avcodec_receive_frame(input.decoder, frame.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
                stats->decodeMs += msSince(at);
                return true;
            }
            if (result == AVERROR(ENOMEM)) return fail("out of memory for a frame");
            if (result < 0) {
                noteDamage("cannot decode ", result);  // as ffmpeg does: that frame is left out, the others are written
                continue;
            }
            if (!passOn(times->next(std::move(frame)), at)) return false;
        }
    }

    bool readAll() {
        AVPacket* packet = av_packet_alloc();
        FrameTimes times(input.rate, input.video->time_base);
        bool ok = packet != nullptr || fail("out of memory for a frame");
        while (ok && !failure.failed) {
            auto at = Clock::now();
            int result = av_read_frame(input.format, packet);
            stats->decodeMs += msSince(at);
            if (result == AVERROR_EOF) break;
            if (result < 0) {  // a clip cut short: what was read is written, as ffmpeg does
                noteDamage("cannot read video ", result);
                break;
            }
            if (packet->stream_index == input.video->index) {
                if (packet->flags & AV_PKT_FLAG_CORRUPT) noteDamage("cannot decode ", AVERROR_INVALIDDATA);
                at = Clock::now();
                result = avcodec_send_packet(input.decoder, packet);
                stats->decodeMs += msSince(at);
                if (result == AVERROR(ENOMEM)) {
                    ok = fail("out of memory for a frame");
                } else {
                    if (result < 0) noteDamage("cannot decode ", result);
                    ok = drainDecoder(&times);
                }
            } else {
                ok = sides.take(packet);
            }
            av_packet_unref(packet);
        }
        if (ok && !failure.failed) {
            avcodec_send_packet(input.decoder, nullptr);
            ok = drainDecoder(&times) && passOn(times.next(nullptr), Clock::now()) && sides.flush();
        }
        av_packet_free(&packet);
        if (ok && !damage.empty() && decodedCount > 0) {
            stats->notes.push_back(options.input + " is damaged or cut short (" + damage + "): the " +
                                   std::to_string(decodedCount) + " frames that decode are written");
        }
        decoded.close();
        return ok;
    }

    void noteDamage(const char* what, int error) {
        if (!damage.empty()) return;
        damage = avError(error);
        damageFailure = what + options.input + ": " + damage + pipeHint(input);
    }

    // --- Effect drawing (the calling thread, which holds the context)

    bool drawAll() {
        Item item;
        while (!failure.failed && decoded.pop(&item)) {
            if (item.effect != EFFECT_NORMAL && !draw(&item)) return false;
            if (!drawnFrames.push(std::move(item))) return false;
            ++stats->frames;
            if (options.progress) showProgress();
            if (options.afterFrame) options.afterFrame(stats->frames);
        }
        drawnFrames.close();
        return !failure.failed;
    }

    bool draw(Item* item) {
        auto at = Clock::now();
        if (item->planes) {
            FramePtr out = drawnPlanes.get();
            if (!retimed(item->frame.get(), &out)) return false;
            planesDraw.draw(item->effect, item->frame.get(), item->colour, shape.out.range, out.get());
            item->frame = std::move(out);
            stats->drawMs += msSince(at);
            return true;
        }
        if (!glStarted && !startGl()) return false;
        FramePtr picture = toPicture.upright(item->frame.get(), item->colour);
        if (!retimed(item->frame.get(), &picture)) return false;
        item->frame = std::move(picture);
        AVFrame* frame = item->frame.get();
        if (onCpu && rgbaDraw.draws(item->effect)) {
            rgbaDraw.draw(item->effect, frame->data[0], frame->linesize[0]);
            stats->drawMs += msSince(at);
            return true;
        }
        effects.draw(item->effect, frame);
        stats->drawMs += msSince(at);
        at = Clock::now();
        effects.readBack(frame);  // uploaded: the picture's buffer takes the result
        stats->readbackMs += msSince(at);
        GLenum glError = glGetError();
        if (glError == GL_NO_ERROR) return true;
        char code[16];
        snprintf(code, sizeof code, "0x%x", glError);
        return fail("GL error " + std::string(code) + " drawing frame " + std::to_string(stats->frames));
    }

    void showProgress() {
        double seconds = msSince(started) / 1000.0;
        double fps = seconds > 0 ? double(stats->frames) / seconds : 0;
        long expected = input.expectedFrames;
        if (expected > 0 && fps > 0) {
            long left = expected > stats->frames ? expected - stats->frames : 0;
            fprintf(stderr, "\r%ld/%ld frames, %.1f fps, %.0f s left   ", stats->frames, expected, fps,
                    double(left) / fps);
        } else {
            fprintf(stderr, "\r%ld frames, %.1f fps   ", stats->frames, fps);
        }
    }

    // --- Conversion back (a thread of its own: at 1080p it takes 4 to 5 ms a
    // drawn frame, which on the encoding thread held the encoder up)

    // The encoder's planes of a frame: drawn ones converted back, the normal
    // effect's as they are, cropped to the encoded size.
    FramePtr planesOf(FramePtr frame) {
        if (frame->format == AV_PIX_FMT_RGBA) {
            FramePtr planes = encoded.get();
            if (planes == nullptr || !back.convert(frame.get(), shape.out, planes.get(), true)) return nullptr;
            planes->pts = frame->pts;
            planes->pkt_duration = frame->pkt_duration;
            frame = std::move(planes);
        }
        frame->width = shape.outWidth;
        frame->height = shape.outHeight;
        frame->pict_type = AV_PICTURE_TYPE_NONE;  // the encoder chooses its own, not the source's
        frame->colorspace = shape.out.matrix;
        frame->color_range = shape.out.range;
        frame->color_primaries = shape.out.primaries;
        frame->color_trc = shape.out.transfer;
        frame->sample_aspect_ratio = output.encoder->sample_aspect_ratio;
        return frame;
    }

    bool convertAll() {
        Item item;
        while (!failure.failed && drawnFrames.pop(&item)) {
            auto at = Clock::now();
            item.frame = planesOf(std::move(item.frame));
            stats->convertMs += msSince(at);
            if (item.frame == nullptr) return fail("cannot convert the frames of " + options.input);
            if (!toEncode.push(std::move(item))) return false;
        }
        toEncode.close();
        return !failure.failed;
    }

    // --- Encoding (a thread of its own)

    bool encodeAll() {
        AVPacket* packet = av_packet_alloc();
        if (packet == nullptr) return fail("out of memory for a frame");
        Item item;
        bool ok = true;
        long sent = 0;
        while (ok && !failure.failed && toEncode.pop(&item)) {
            auto at = Clock::now();
            ok = encodeFrame(&output, item.frame.get(), packet);
            ++sent;
            stats->encodeMs += msSince(at);
        }
        if (ok && !failure.failed && sent > 0) {
            auto at = Clock::now();
            ok = encodeFrame(&output, nullptr, packet);
            stats->encodeMs += msSince(at);
        }
        av_packet_free(&packet);
        return ok && !failure.failed;
    }

    bool stream() {
        std::thread reader([this] {
            if (!readAll()) stopAll();
        });
        std::thread converter([this] {
            if (!convertAll()) stopAll();
        });
        std::thread writer([this] {
            if (!encodeAll()) stopAll();
        });
        if (!drawAll()) stopAll();
        reader.join();
        converter.join();
        writer.join();
        if (failure.failed) return false;
        if (stats->frames == 0) {
            return fail(damage.empty() ? "cannot decode " + options.input + ": no frame in it" : damageFailure);
        }
        if (!closeOutput(&output)) return false;
        if (options.progress) fprintf(stderr, "\n");
        return true;
    }
};

}  // namespace

bool processVideo(const VideoOptions& options, VideoStats* stats, std::string* error) {
    *stats = VideoStats{};
    av_log_set_level(options.verbose ? AV_LOG_INFO : AV_LOG_QUIET);
    auto started = Clock::now();
    bool ok;
    {
        Run run(options, stats);
        ok = run.open() && run.stream();
        if (!ok) *error = run.failure.message;
    }
    stats->totalMs = msSince(started);
    return ok;
}
